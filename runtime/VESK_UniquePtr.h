#pragma once
// The runtime's owning pointer. Patchers get a default_delete specialisation
// (VESK_PatcherInterface.h) that disposes of them through their own destroy().
#include <memory>
#include <type_traits>
#include <utility>

namespace VESK {

template <typename T>
struct default_delete {
    constexpr default_delete() noexcept = default;

    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    default_delete(const default_delete<U>&) noexcept
    {
    }

    void operator()(T* p) const
    {
        static_assert(sizeof(T) > 0, "cannot delete an incomplete type");
        delete p;
    }
};

template <typename T, typename D = default_delete<T>>
using UniquePtr = std::unique_ptr<T, D>;

template <typename T, typename... Args>
UniquePtr<T> make_unique(Args&&... args)
{
    return UniquePtr<T>(new T(std::forward<Args>(args)...));
}

} // namespace VESK
