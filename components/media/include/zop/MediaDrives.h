// Where the media control's drives are on this machine. The design names drives by letter
// ("E:\DCIM\100ABCDE\ABCD0001.JPG"); here a letter stands for a mount point, and the media
// control sees every path both ways: the Linux path it reads, and the drive form through which
// the camera file-name rules (DCF, CIFF) look at it.
//
// The station's configuration: HKEY_LOCAL_MACHINE\SOFTWARE\KESTOVAN\Cardbay\Drives, one string
// value per letter ("E" = "/media/card"), read by each media control when it is made. A path
// under no configured mount point lies on drive C:, whose root is "/". A letter whose mount
// point cannot be reached, or is an empty folder (a reader without its card), is a drive without
// its medium (not ready).
//
// What is mounted where comes from the mount table, /proc/self/mounts (QEL_MEDIA_MOUNTS names
// another file of the same format, for tests): the device and file-system type of a drive's mount
// point tell a CD-ROM drive (iso9660, udf) and give the volume whose boot sector the insertion
// watch tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    // Whether the letter's medium is a CD (file system iso9660 or udf in the mount table).
    virtual bool IsCDROM(char letter) const;
    // The first sector (512 bytes, or the device's logical sector size) of the volume mounted at
    // the letter's mount point, read only. False, with the reason in why, when the mount table
    // names no device there or the device cannot be read (the station user may lack the right:
    // the caller then skips the test, it never needs more rights); why stays empty when the
    // mount point is a folder of its own rather than a mounted volume.
    virtual bool ReadBootSector(char letter, std::vector<uint8_t>& sector, std::string& why) const;

    // One line of the mount table.
    struct Mount {
        std::string device, mountPoint, type;
    };
    // The entry whose mount point is the letter's (the last one, as later mounts cover earlier
    // ones); false when there is none.
    bool FindMount(char letter, Mount& mount) const;
};

// The configuration read from the registry once, when made.
std::unique_ptr<CMediaDrives> ZOPConfiguredDrives();

inline constexpr const char* ZOP_MEDIA_DRIVES_KEY = "SOFTWARE\\KESTOVAN\\Cardbay\\Drives";
