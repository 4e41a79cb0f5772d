#include "VESK_PresetJSON.h"

#include "VESK_Base64.h"
#include "VESK_PatcherState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace VESK {

using Json = nlohmann::json;
using Type = ValueHolder::Type;

namespace {

// ---- writer ----

// JSON has no NaN or infinity: the library would write null, which the reader refuses in a
// list and as a buffer's sample rate, and drops as a lone value. 0 stands in everywhere, the
// value of a rate that is not known.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

Json bufferTypeToJSON(const DataType& type)
{
    switch (type.type) {
        case DataType::Float32AudioBuffer:
        case DataType::Float64AudioBuffer: {
            Json j;
            j["channels"] = type.channels;
            j["samplerate"] = finiteOrZero(type.samplerate);
            j["type"] = DataType::nameOf(type.type);
            return j;
        }
        case DataType::Untyped:
        case DataType::TypedArray: {
            Json j;
            j["type"] = DataType::nameOf(type.type);
            return j;
        }
        default:
            return nullptr;
    }
}

Json bufferToJSON(const SerializedBuffer& buffer)
{
    Json j;
    j["binary"] = true;
    // A block without data writes as empty rather than reading through null.
    j["data"] = buffer.data != nullptr
                    ? base64::encode(reinterpret_cast<const std::uint8_t*>(buffer.data), buffer.size)
                    : std::string();
    j["type"] = bufferTypeToJSON(buffer.type);
    return j;
}

Json listToJSON(const listbase<double, 0>& list)
{
    if (list.length == 0) {
        return nullptr;
    }
    Json j = Json::array();
    for (std::uint64_t i = 0; i < list.length; ++i) {
        j.push_back(finiteOrZero(list[i]));
    }
    return j;
}

// Keys and texts in a state are bytes, JSON text is UTF-8. A text that is not UTF-8 is
// written as the JSON library's replacing dump writes it (U+FFFD for each bad sequence), so
// the value holds exactly what its text will say and reads back as that.
std::string asUtf8(const char* text)
{
    const std::size_t n = std::strlen(text);
    if (std::all_of(text, text + n, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(text, n);
    }
    const std::string quoted = Json(std::string(text, n)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return Json::parse(quoted).get<std::string>();
}

bool isWritten(const ValueHolder& holder)
{
    switch (holder.getType()) {
        case Type::Float:
        case Type::Double:
        case Type::SubState:
        case Type::List:
        case Type::String:
        case Type::UInt32:
        case Type::UInt64:
        case Type::Buffer:
            return true;
        case Type::SubStateArray:
            return holder.getSubStateMapSize() != 0;
        default:
            return false; // not part of a preset
    }
}

Json writeState(const PatcherState& state, int depth);

Json valueToJSON(const ValueHolder& holder, int depth)
{
    switch (holder.getType()) {
        case Type::Float:
            return finiteOrZero(static_cast<double>(static_cast<float>(holder)));
        case Type::Double:
            return finiteOrZero(static_cast<double>(holder));
        case Type::SubState:
            return writeState(static_cast<const PatcherState&>(holder), depth + 1);
        case Type::SubStateArray: {
            const std::uint64_t n = holder.getSubStateMapSize();
            Json slots = Json::array();
            for (std::uint64_t i = 0; i < n; ++i) {
                slots.push_back(writeState(holder[i], depth + 1));
            }
            return slots;
        }
        case Type::List:
            return listToJSON(static_cast<const listbase<double, 0>&>(holder));
        case Type::String:
            return asUtf8(static_cast<const char*>(holder));
        case Type::UInt32:
            return static_cast<std::uint32_t>(holder);
        case Type::UInt64:
            return static_cast<std::uint64_t>(holder);
        case Type::Buffer:
            return bufferToJSON(static_cast<const SerializedBuffer&>(holder));
        default:
            return nullptr;
    }
}

// What the reader would refuse or read back otherwise is refused here, before any text
// exists: a host would save a block that restores nothing, or something else.
Json writeState(const PatcherState& state, int depth)
{
    Json out; // null until the first member
    for (const auto& entry : state.entries()) {
        const ValueHolder& holder = entry.second;
        if (!isWritten(holder)) {
            continue;
        }
        if (depth > kMaxPresetDepth) {
            throw std::length_error("preset nested more than " + std::to_string(kMaxPresetDepth)
                                    + " levels deep, which the preset reader refuses");
        }
        std::string key = asUtf8(entry.first.c_str());
        if (out.contains(key)) {
            throw std::invalid_argument("preset keys that are not UTF-8 would be written as one key \"" + key
                                        + "\"");
        }
        out[std::move(key)] = valueToJSON(holder, depth);
    }
    return out;
}

// ---- reader ----

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

[[noreturn]] void throwNotAnObject(const Json& j)
{
    throw Json::invalid_iterator::create(207, "cannot use key() for non-object iterators", &j);
}

[[noreturn]] void throwNotA(const char* kind, const Json& j)
{
    throw Json::type_error::create(302, std::string("type must be ") + kind + ", but is " + j.type_name(), &j);
}

double readNumber(const Json& j)
{
    if (!j.is_number()) {
        throwNotA("number", j);
    }
    return j.get<double>();
}

std::uint64_t readChannelCount(const Json& j)
{
    if (j.is_number_unsigned()) {
        return j.get<std::uint64_t>();
    }
    if (j.is_number_integer()) {
        if (j.get<std::int64_t>() < 0) {
            throw std::out_of_range("buffer channel count out of range");
        }
        return j.get<std::uint64_t>();
    }
    const double v = readNumber(j);
    // Converting a float outside the unsigned range would be undefined.
    if (!(v >= 0.0 && v < 18446744073709551616.0)) {
        throw std::out_of_range("buffer channel count out of range");
    }
    return static_cast<std::uint64_t>(v);
}

void readBuffer(Json& j, const char* key, PatcherState& state)
{
    SerializedBuffer buffer;
    const auto data = j.find("data");
    if (data != j.end() && data->is_string()) {
        const std::string& text = data->get_ref<const std::string&>();
        const std::size_t room = base64::decodedMaxSize(text.size());
        std::unique_ptr<char, FreeDeleter> block;
        if (room != 0) {
            block.reset(static_cast<char*>(std::malloc(room)));
            if (!block) {
                throw std::bad_alloc();
            }
        }
        const std::size_t size =
            base64::decode(text.data(), text.size(), reinterpret_cast<std::uint8_t*>(block.get()));
        buffer.data = block.release();
        buffer.size = size;
    }
    const auto type = j.find("type");
    if (type != j.end() && type->is_object()) {
        Json& t = *type;
        Json& name = t["type"];
        if (!name.is_string()) {
            throwNotA("string", name);
        }
        const std::string& typeName = name.get_ref<const std::string&>();
        if (typeName == "Float32AudioBuffer" || typeName == "Float64AudioBuffer") {
            buffer.type.type =
                typeName == "Float32AudioBuffer" ? DataType::Float32AudioBuffer : DataType::Float64AudioBuffer;
            buffer.type.channels = readChannelCount(t["channels"]);
            buffer.type.samplerate = readNumber(t["samplerate"]);
        } else if (typeName == "TypedArray") {
            buffer.type.type = DataType::TypedArray;
        }
    }
    state.add(key, buffer);
}

// State keys and texts end at their first zero byte: cut there, a key would name another
// entry than the JSON did (and could pass a check made on the JSON), so refuse it whole.
const char* wholeText(const std::string& text, const char* what)
{
    if (text.find('\0') != std::string::npos) {
        throw std::invalid_argument(std::string("preset JSON ") + what + " holds a zero byte");
    }
    return text.c_str();
}

void readState(Json& j, PatcherState& state, int depth);

void readArray(Json& array, const char* key, PatcherState& state, int depth)
{
    if (array.empty()) {
        return;
    }
    const Json& first = array.front();
    if (first.is_number()) {
        // The whole length at once: pushing one by one would copy the list every 8 elements,
        // a cost that grows with the square of a long list's length.
        listbase<double, 0> list;
        list.length = array.size();
        std::uint64_t i = 0;
        for (const Json& element : array) {
            list[i++] = readNumber(element);
        }
        state.add(key, list);
    } else if (first.is_object()) {
        for (std::size_t i = 0; i < array.size(); ++i) {
            readState(array[i], state.getSubStateAt(key, i), depth + 1);
        }
    }
    // arrays of anything else are not preset data
}

void readState(Json& j, PatcherState& state, int depth)
{
    if (j.is_null()) {
        return;
    }
    if (!j.is_object()) {
        throwNotAnObject(j);
    }
    if (depth > kMaxPresetDepth) {
        throw std::length_error("preset JSON nested too deeply");
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
        const char* key = wholeText(it.key(), "key");
        Json& value = it.value();
        if (value.is_number()) {
            state.add(key, value.get<double>());
        } else if (value.is_string()) {
            state.add(key, wholeText(value.get_ref<const std::string&>(), "text"));
        } else if (value.is_array()) {
            readArray(value, key, state, depth);
        } else if (value.is_object()) {
            const Json& binary = value["binary"];
            if (binary.is_boolean() && binary.get<bool>()) {
                readBuffer(value, key, state);
            } else {
                readState(value, state.getSubState(key), depth + 1);
            }
        }
        // bool and null carry nothing
    }
}

// ---- copy ----

void copyBuffer(const SerializedBuffer& source, const char* key, PatcherState& destination)
{
    std::unique_ptr<char, FreeDeleter> block;
    if (source.size != 0 && source.data != nullptr) {
        block.reset(static_cast<char*>(std::malloc(source.size)));
        if (!block) {
            throw std::bad_alloc();
        }
        std::memcpy(block.get(), source.data, source.size);
    }
    const std::uint64_t size = block ? source.size : 0;
    SerializedBuffer copy(source.type, size, block.release());
    destination.add(key, copy);
}

} // namespace

Json convertPresetToJSONObj(const PatcherState& state)
{
    return writeState(state, 0);
}

void convertJSONObjToPreset(Json& json, PatcherState& state)
{
    readState(json, state, 0);
}

void copyPreset(const PatcherState& source, PatcherState& destination)
{
    for (const auto& entry : source.entries()) {
        const char* key = entry.first.c_str();
        const ValueHolder& holder = entry.second;
        switch (holder.getType()) {
            case Type::Float:
                destination.add(key, static_cast<float>(holder));
                break;
            case Type::Double:
                destination.add(key, static_cast<double>(holder));
                break;
            case Type::UInt32:
                destination.add(key, static_cast<std::uint32_t>(holder));
                break;
            case Type::UInt64:
                destination.add(key, static_cast<std::uint64_t>(holder));
                break;
            case Type::SubState:
                copyPreset(static_cast<const PatcherState&>(holder), destination.getSubState(key));
                break;
            case Type::SubStateArray: {
                const std::uint64_t n = holder.getSubStateMapSize();
                for (std::uint64_t i = 0; i < n; ++i) {
                    copyPreset(holder[i], destination.getSubStateAt(key, i));
                }
                break;
            }
            case Type::List:
                destination.add(key, static_cast<const listbase<double, 0>&>(holder));
                break;
            case Type::Buffer:
                copyBuffer(static_cast<const SerializedBuffer&>(holder), key, destination);
                break;
            default:
                break; // texts, bools, signed integers, owning and pointer values stay behind
        }
    }
}

} // namespace VESK
