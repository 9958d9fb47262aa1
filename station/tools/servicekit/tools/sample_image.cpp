// servicekit-sample-image: writes the test tool's test picture "SampleImage.bmp"
// (servicekit/sample_image.h) into a folder, for a picture a site deleted or replaced.
#include "servicekit/sample_image.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

// Exit codes: 0 when the picture is written, kept or only help is asked for, 1 when writing fails,
// 2 for a wrong command line.
int main(int argc, char** argv) {
    const std::string usage = "Usage: servicekit-sample-image FOLDER [--force]\n";
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf(
            "%s\nWrites the test tool's test picture SampleImage.bmp (2048 x 1365, 24-bit, "
            "landscape)\ninto FOLDER, normally <station root>/servicekit (qel-station-setup puts "
            "it "
            "there\non a new station). An existing file is kept unless --force is given.\n",
            usage.c_str());
        return 0;
    }
    // Past this check argc == 3 means that --force was given, which the test for an existing file
    // relies on.
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--force")) {
        std::fprintf(stderr, "%sservicekit-sample-image: name the folder to write into.\n",
                     usage.c_str());
        return 2;
    }
    const std::filesystem::path file = std::filesystem::path(argv[1]) / "SampleImage.bmp";
    if (std::filesystem::exists(file) && argc != 3) {
        std::printf("servicekit-sample-image: %s exists, kept.\n", file.c_str());
        return 0;
    }
    std::error_code ec;
    // The error code is not looked at: without the folder the open fails, and the stream check
    // after the close reports it.
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary);
    const std::string bytes = servicekit::SampleImageFile();
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes the buffered bytes and marks the stream failed if that goes wrong, for
    // instance on a full disk, so the check has to follow it.
    out.close();
    if (!out) {
        std::fprintf(stderr, "servicekit-sample-image: cannot write %s.\n", file.c_str());
        return 1;
    }
    std::printf("servicekit-sample-image: wrote %s.\n", file.c_str());
    return 0;
}
