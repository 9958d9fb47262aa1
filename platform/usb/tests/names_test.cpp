/*
 * Pins the exact text of device paths and device names, which the registry walk of discovery uses
 * to build its keys.
 */
#include <gtest/gtest.h>

#include "qel/usb/usb.h"

namespace {

TEST(UsbNames, DevicePathHasTheFormDiscoveryParses) {
    EXPECT_EQ(qel::usb::devicePath(0x5a3e, 0xc011, "emu0001"),
              "\\\\?\\usb#vid_5a3e&pid_c011#emu0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

TEST(UsbNames, DeviceNamesFollowTheKindTable) {
    // The last case pairs a listed vendor with an unlisted product and expects an empty name, so
    // the vendor alone must not match.
    struct Case {
        uint16_t vid, pid;
        const char* name;
    } cases[] = {
        {0x5a3e, 0xc000, "BRAXOKRV-Avla"},
        {0x6b1d, 0x02c9, "ORNEX_LX-HS9"},
        {0x5a3e, 0xc011, "KESTOVAN-QEL-Dune"},
        {0x5a3e, 0xc001, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::usb::printerDeviceName(c.vid, c.pid), c.name) << std::hex << c.pid;
}

}  // namespace
