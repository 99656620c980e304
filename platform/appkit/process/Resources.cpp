#include "Resources.h"

#include <Foundation/Program.h>

#include <png.h>

namespace appkit {

namespace {

ProgramIcon loadIcon() {
    ProgramIcon icon;
    std::string path = sharedResource("icons/hicolor/48x48/apps/" + ns::programName() + ".png");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (path.empty() || !png_image_begin_read_from_file(&image, path.c_str()))
        return icon;                // no icon: nothing to say, a program need not have one
    image.format = PNG_FORMAT_BGRA; // in memory, as 32-bit ARGB words on this little-endian machine
    std::vector<uint32_t> pixels(PNG_IMAGE_SIZE(image) / 4);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return icon;
    }
    icon.width = static_cast<int>(image.width);
    icon.height = static_cast<int>(image.height);
    icon.argb = std::move(pixels);
    return icon;
}

} // namespace

std::string sharedResource(const std::string& relative) {
    const std::string& path = ns::executablePath();
    if (path.empty())
        return "";
    return path.substr(0, path.rfind('/')) + "/../share/" + relative;
}

const ProgramIcon& programIcon() {
    static const ProgramIcon icon = loadIcon();
    return icon;
}

} // namespace appkit
