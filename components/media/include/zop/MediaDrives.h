// Where the media control's drives are on this machine. The design names drives by letter
// ("E:\DCIM\100ABCDE\ABCD0001.JPG"); here a letter stands for a mount point, and the media
// control sees every path both ways: the Linux path it reads, and the drive form through which
// the camera file-name rules (DCF, CIFF) look at it.
//
// The station's configuration: HKEY_LOCAL_MACHINE\SOFTWARE\KESTOVAN\Cardbay\Drives, one string
// value per letter ("E" = "/media/card"), read by each media control when it is made. A path
// under no configured mount point lies on drive C:, whose root is "/". A letter whose mount
// point cannot be reached is a drive without its medium (not ready).
#pragma once

#include <memory>
#include <string>

#include "qel/base/types.h"

class CMediaDrives {
  public:
    virtual ~CMediaDrives() = default;

    // The drive form of an absolute path: "X:" and the path below the mount point with
    // backslashes ("E:\DCIM\100ABCDE\ABCD0001.JPG"); the letter of the longest mount point that
    // holds the path, else 'C' with the whole path.
    virtual std::string DriveForm(const std::string& path) const;
    // Whether the drive of a letter can be used: 0, or the system error that the drive test maps
    // (21 not ready: its mount point cannot be reached; 87 invalid; 1005 unrecognized volume;
    // any other for a letter that names no drive).
    virtual DWORD DriveError(char letter) const;
    // The mount point of a letter ("/" for an unconfigured C:), empty when the letter names none.
    virtual std::string MountPoint(char letter) const = 0;
};

// The configuration read from the registry once, when made.
std::unique_ptr<CMediaDrives> ZOPConfiguredDrives();

inline constexpr const char* ZOP_MEDIA_DRIVES_KEY = "SOFTWARE\\KESTOVAN\\Cardbay\\Drives";
