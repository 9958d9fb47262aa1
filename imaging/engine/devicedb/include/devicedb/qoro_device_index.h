// The device vocabulary by which the engine picks profiles, and two small look-ups built on it.
//
// A device descriptor is a text of fields, each "name,length,value," (the length in decimal; the
// value is taken by its length, so it may hold commas); the hub part appended to the device part
// has no trailing comma:
//   "DeviceClass,3,Dsc,DeviceMaker,4,None,DeviceModel,4,None,DeviceHandlingMaterial,4,None,"
//   "DeviceImageDepth,1,8,HubClass,8,ExBT709D,HubImageDepth,2,12"
// A record holds the seven fields below (defaults "None" for class, maker, model and material,
// empty for the three depths and hub class); its key joins the seven values by commas, and the
// lower key levels put "None" in place of material (3), model (2) and maker (1).
//
// CQoroDeviceIndex maps the level-4 key of every ".prf" profile under a folder (device tags
// "DEVC", "MAKE", "MODL", "MATR", "DDEP", "HUBC", "HDEP"; an absent tag reads "None"; profiles
// whose class reads "None" are passed over) to the profile's path. kQoroErrDeviceIndexLoad (640)
// when a profile cannot be loaded, kQoroErrDeviceIndexDuplicate (641) when two carry the same
// seven texts.
//
// CQoroDeviceTable maps the entries of an ".idx" table file to their section names. The file:
// "[Type]" on the first line, the encoded type on the second, then section headers "[name]" and
// encoded entries. Encoded texts are groups of three decimal digits, one character each (its
// code's low byte; code 0 ends the text), read until fewer than three characters remain, so the
// line end ends them. Blank lines are skipped, leading blanks too. A file that cannot be opened or
// is empty gives an empty table; kQoroErrDeviceTableInvalid (642) for a first line without
// "[Type]", a missing or empty type, an empty section name or an empty entry. The first occurrence
// of an entry wins.
//
// The three errors carry their code only. Every look-up is exact and case-sensitive and answers
// an empty text when nothing is stored. The objects are read-only after construction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "devicedb/devicedb_errors.h"

namespace qoro {

class CQoroProfile;

// Field names of a device descriptor.
inline constexpr const char* kDeviceClass = "DeviceClass";
inline constexpr const char* kDeviceMaker = "DeviceMaker";
inline constexpr const char* kDeviceModel = "DeviceModel";
inline constexpr const char* kDeviceHandlingMaterial = "DeviceHandlingMaterial";
inline constexpr const char* kDeviceImageDepth = "DeviceImageDepth";
inline constexpr const char* kHubClass = "HubClass";
inline constexpr const char* kHubImageDepth = "HubImageDepth";

// The device part of a descriptor for a class, maker and model (as they stand), with material
// "None" and image depth "8".
std::string FormatDeviceDescriptor(const std::string& deviceClass, const std::string& maker,
                                   const std::string& model);

class CQoroDeviceRecord {
  public:
    CQoroDeviceRecord();
    virtual ~CQoroDeviceRecord() = default;

    // Reads the descriptor's fields over the defaults; a field whose name or length has no comma
    // after it ends the reading, a value cut by the text's end is kept as far as it goes.
    void Parse(const char* descriptor);
    void SetField(const std::string& name, const std::string& value);
    // A name that is not there is added with an empty value.
    const std::string& GetField(const std::string& name);
    // Image depth, hub class and hub depth all given.
    bool IsComplete();
    // Level 4, 3 or 2; any other level gives level 1.
    std::string MakeKey(int level);

  private:
    std::map<std::string, std::string> m_fields;
};

class CQoroDeviceIndex {
  public:
    explicit CQoroDeviceIndex(const char* folder);
    virtual ~CQoroDeviceIndex() = default;
    std::string Lookup(const std::string& key) const;

  private:
    std::map<std::string, std::string> m_paths;
};

class CQoroDeviceTable {
  public:
    explicit CQoroDeviceTable(const char* path);
    virtual ~CQoroDeviceTable() = default;
    std::string Lookup(const std::string& entry) const;
    const std::string& GetType() const { return m_type; }

  private:
    std::map<std::string, std::string> m_sections;
    std::string m_type;
};

// Appends the path (folder + "/" + name) of every file of the folder tree whose extension (after
// the last dot) equals the extension exactly; entries in name order, a subfolder's files where
// the subfolder comes. Symbolic links to folders are not followed. An unreadable folder adds
// nothing.
void CollectFilesByExtension(std::vector<std::string>& paths, const std::string& folder,
                             const char* extension);
// The next line that holds a graphic character, from its first graphic character (the line end
// stays); null at the end of the file. Lines longer than the buffer come in pieces.
char* ReadTableLine(std::FILE* file, char* buffer, int size);
// The text of an encoded line (see above).
std::string DecodeCharCodes(const char* line);
// A profile tag's text: to its first zero byte or its end, at most 255 characters. False, and
// the text left alone, when the profile has no such tag.
bool ReadProfileTagText(const CQoroProfile& profile, const char (&tag)[5], std::string* text);

}  // namespace qoro
