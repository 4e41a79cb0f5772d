#pragma once
// Temporary folders holding bundles made from the prebuilt test externals.
// The loader's module table lives for the whole process, so every test uses names
// of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <stdlib.h>

namespace ombrelo_test {

class BundleFolder {
public:
    BundleFolder()
    {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "vesk-externals-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed for " << pattern;
        }
        _root = pattern;
    }
    ~BundleFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_root, ignored);
    }
    BundleFolder(const BundleFolder&) = delete;
    BundleFolder& operator=(const BundleFolder&) = delete;

    const std::filesystem::path& path() const { return _root; }
    std::string str() const { return _root.string(); }

    // Places the test external `variant` at `relative` below the folder.
    void placeCode(const std::string& variant, const std::filesystem::path& relative) const
    {
        const std::filesystem::path target = _root / relative;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(std::filesystem::path(VESK_TEST_EXTERNALS_DIR) / variant, target);
    }

    // The bundle for `name`: <folder>/<name>.vkb/Contents/MacOS/<name>.
    void placeBundle(const std::string& variant, const std::string& name) const
    {
        placeCode(variant, std::filesystem::path(name + ".vkb") / "Contents" / "MacOS" / name);
    }

private:
    std::filesystem::path _root;
};

} // namespace ombrelo_test
