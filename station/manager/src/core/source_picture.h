// The picture of a job, opened once for its read.
//
// The reader takes a path, and a path is looked up again by whoever opens it: a link planted or
// swapped in between is read in place of the file that was checked. So the print core opens the
// source once, checks what it opened (a regular file lying in the print folder or below it, after
// every link), and hands the reader a name that leads to that very descriptor: a link in a
// private folder of its own (mode 0700, in the system's temporary folder, whose sticky bit keeps
// other users from renaming it) to /proc/self/fd/<n>, named "picture" with the source's
// extension, by which the reader picks its format. The reader never sees the source's own name,
// so a name whose bytes are not UTF-8 reads as any other.
#pragma once

#include <string>

namespace pressdeck::core {

class SourcePicture {
  public:
    SourcePicture() = default;
    ~SourcePicture();  // closes the descriptor and removes the private folder
    SourcePicture(const SourcePicture&) = delete;
    SourcePicture& operator=(const SourcePicture&) = delete;

    // Opens path (following links, never blocking on a special file) and keeps it when it is a
    // regular file that lies within folder (in it or below it). False, with nothing kept, when
    // it cannot be opened, is no regular file, lies outside, or its private name cannot be made.
    bool open(const std::string& path, const std::string& folder);
    // The name for the reader (empty until open succeeded).
    const std::string& readPath() const { return m_readPath; }

  private:
    void close();
    int m_fd = -1;
    std::string m_folder;
    std::string m_readPath;
};

}  // namespace pressdeck::core
