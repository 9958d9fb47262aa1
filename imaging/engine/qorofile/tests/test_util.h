// Helpers of the engine file module's tests: the code of a failing call, a scratch folder, and
// byte readers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "qorofile/qoro_file_build.h"

namespace QORO_FILE_NS::test {

using Bytes = std::vector<uint8_t>;

struct Failure {
    int code = 0;
    std::string message;
};

// The code the call throws, 0 when it returns.
inline Failure FailureOf(const std::function<void()>& call) {
    // Only CQoroFailure is caught; another exception type passes through to the calling test.
    try {
        call();
    } catch (const CQoroFailure& f) {
#if QORO_SETUP_BUILD
        // The setup build gets the code from a free function and leaves the message empty, so only
        // the code can be compared in both builds.
        return {FailureCode(f), ""};
#else
        return {f.GetCode(), f.GetMessage()};
#endif
    }
    return {};
}
inline int CodeOf(const std::function<void()>& call) {
    return FailureOf(call).code;
}

class ScratchFolder {
  public:
    ScratchFolder() {
        const char* base = std::getenv("QEL_BUILD_DIR");
        std::filesystem::path root =
            base ? std::filesystem::path(base) / "tmp" : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(root);
        // mkdtemp replaces the XXXXXX in place and needs an existing parent, hence the writable
        // string and the directories created first.
        std::string pattern = (root / "qorofile-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

  private:
    std::filesystem::path m_dir;
};

// A file that cannot be opened gives an empty vector.
inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteAll(const std::string& path, const Bytes& bytes) {
    // The temporary stream closes at the end of the statement, so the file can be read back as
    // soon as this returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline uint16_t Le16(const Bytes& b, size_t at) {
    return uint16_t(b.at(at) | b.at(at + 1) << 8);
}
inline uint32_t Le32(const Bytes& b, size_t at) {
    // Widening before the shift keeps a top byte of 0x80 or more out of an int's sign bit; at()
    // throws past the end.
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

}  // namespace QORO_FILE_NS::test
