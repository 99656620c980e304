#include "Programs.h"

#include <fstream>

namespace testing_support {

namespace fs = std::filesystem;

InstalledCopy::InstalledCopy(const std::string& bundleText)
    : _root(fs::temp_directory_path() / ("bundle-app-test-" + std::to_string(getpid()))) {
    fs::remove_all(_root);
    fs::create_directories(_root / "bin");
    fs::copy_file(bundleAppPath(), _root / "bin" / "bundle-app");
    if (!bundleText.empty()) {
        fs::create_directories(_root / "share" / "bundle-app");
        std::ofstream(_root / "share" / "bundle-app" / "bundle.ini") << bundleText;
    }
}

InstalledCopy::~InstalledCopy() {
    fs::remove_all(_root);
}

CopyNamedInOtherBytes::CopyNamedInOtherBytes()
    : _directory(fs::temp_directory_path() / ("caf\xe9-" + std::to_string(getpid()))) {
    fs::remove_all(_directory);
    fs::create_directory(_directory);
    fs::copy_file(brenvixPath(), program());
}

CopyNamedInOtherBytes::~CopyNamedInOtherBytes() {
    fs::remove_all(_directory);
}

} // namespace testing_support
