// The port-number keys as discovery reads them: for each device path, ParentIdPrefix under the
// USB key of its vendor/product and instance, then the first "<prefix>&USB%03d" key under the
// printer's device name that has a "Control" subkey.
#include <gtest/gtest.h>

#include <cstdio>

#include "qel/registry/registry.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/usb/endpoint.h"
#include "qel/usb/printer_kinds.h"
#include "qel/usb/usb.h"

namespace {

// Checks the registry keys an endpoint leaves behind by repeating discovery's walk on them. Paths
// come from the SetupDi listing, kindOf picks the table row from the ids in a path, and
// discoveredPort turns path and row into a port number. The device does nothing, since these tests
// only create, move and remove endpoints and transfer no data.
class NullDevice : public qel::usb::EmulatedDevice {
  public:
    DWORD write(const uint8_t*, size_t) override { return ERROR_SUCCESS; }
    bool read(size_t, std::vector<uint8_t>&) override { return false; }
    void softReset() override {}
};

using qel::usb::kPrinterKinds;

// Discovery's walk, from the path alone.
int discoveredPort(const std::string& path, int kind) {
    auto h1 = path.find('#'), h2 = path.find('#', h1 + 1), h3 = path.find('#', h2 + 1);
    std::string ids = path.substr(h1 + 1, h2 - h1 - 1), inst = path.substr(h2 + 1, h3 - h2 - 1);
    auto prefix = qel::regReadString(HKEY_LOCAL_MACHINE,
                                     "SYSTEM\\CurrentControlSet\\Enum\\USB\\" + ids + "\\" + inst,
                                     "ParentIdPrefix");
    // 0 also results when no port key exists, so the tests use ports from 1 up.
    if (!prefix) return 0;
    int port = 0;
    // Covers keys 000 to 127; an endpoint on port 128 is refused.
    for (int n = 0; n < 128; ++n) {
        char key[512];
        std::snprintf(key, sizeof key, "SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\%s\\%s&USB%03d",
                      kPrinterKinds[kind].deviceName, prefix->c_str(), n);
        HKEY h;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) continue;
        RegCloseKey(h);
        // Remembered as a fallback: with no "Control" under any key, the highest-numbered key
        // wins. A key that has "Control" ends the walk at once, even if higher ones follow.
        port = n;
        std::string control = std::string(key) + "\\Control";
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, control.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
            RegCloseKey(h);
            return n;
        }
    }
    return port;
}

// Gives the first table row whose id text occurs in the path, or -1 for none. The search is
// case-sensitive.
int kindOf(const std::string& path) {
    for (int k = 0; k < qel::usb::kPrinterKindCount; ++k)
        if (path.find(kPrinterKinds[k].idText.data()) != std::string::npos) return k;
    return -1;
}

std::vector<std::string> setupDiPaths() {
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevs(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                       DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0;
         SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, i, &data); ++i) {
        char buf[512];
        auto* d = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA*>(buf);
        // The size of the fixed structure, not of the buffer, which is passed separately. A path
        // that does not fit in the 512 bytes is left out of the result.
        d->cbSize = sizeof *d;
        if (SetupDiGetDeviceInterfaceDetail(set, &data, d, sizeof buf, nullptr, nullptr))
            paths.push_back(d->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

class RegistryKeysTest : public qel::test::StationRootTest {
  protected:
    // Keeps printers attached to the test machine out of the listing, whose exact size the tests
    // check.
    void SetUp() override { qel::usb::setLinuxBackendEnabled(false); }
    void TearDown() override { qel::usb::setLinuxBackendEnabled(true); }

    qel::usb::EndpointInfo info(int kind, int port, const std::string& instance) {
        return {kPrinterKinds[kind].vendorId, kPrinterKinds[kind].productId, instance, port,
                "SN" + instance};
    }
};

TEST_F(RegistryKeysTest, DiscoveryFindsKindAndPortOfEveryPrinter) {
    for (int count : {1, 2, 9}) {
        SCOPED_TRACE(count);
        // Declared before the endpoints so that it outlives them: they are built on a reference to
        // it. Both go at the end of each round, so the next one starts with nothing plugged in.
        NullDevice dev;
        std::vector<std::unique_ptr<qel::usb::Endpoint>> eps;
        for (int i = 0; i < count; ++i) {
            char inst[32];
            // The count is part of the name, as in "emu090008" for the last of nine, so no round
            // meets keys left by an earlier one.
            std::snprintf(inst, sizeof inst, "emu%02d%04d", count, i);
            // Ports out of order and with gaps, kinds across the table.
            eps.push_back(
                std::make_unique<qel::usb::Endpoint>(info((i * 5) % 12, 3 + 2 * i, inst), dev));
        }
        auto paths = setupDiPaths();
        ASSERT_EQ(paths.size(), static_cast<size_t>(count));
        // For nine printers the kinds run 0, 5, 10, 3, 8, 1, 6, 11, 4 and the ports 3, 5, up to
        // 19. Comparing by index also requires the listing to come in rising port order, which
        // here is the order of creation.
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(kindOf(paths[i]), (i * 5) % 12) << paths[i];
            EXPECT_EQ(discoveredPort(paths[i], kindOf(paths[i])), 3 + 2 * i) << paths[i];
        }
    }
}

TEST_F(RegistryKeysTest, APrinterMovedToAnotherPortIsFoundAtTheNewOneAndGoneOnesLoseControl) {
    NullDevice dev;
    auto ep = std::make_unique<qel::usb::Endpoint>(info(11, 1, "emu0001"), dev);
    auto paths = setupDiPaths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(discoveredPort(paths[0], 11), 1);
    // Needed before the next line: the new endpoint is built before the assignment drops the old
    // one, and a second live endpoint of the same instance is refused.
    ep.reset();
    ep = std::make_unique<qel::usb::Endpoint>(info(11, 3, "emu0001"), dev);
    paths = setupDiPaths();
    ASSERT_EQ(paths.size(), 1u);
    // The key for port 1 is still there but has lost "Control", so the walk passes it and stops at
    // 3.
    EXPECT_EQ(discoveredPort(paths[0], 11), 3);
    ep.reset();
    EXPECT_TRUE(setupDiPaths().empty());
    // Unplugged: both port keys stay, neither has "Control"; the walk ends on the last key.
    EXPECT_EQ(discoveredPort(qel::usb::devicePath(0x5a3e, 0xc011, "emu0001"), 11), 3);
    HKEY h;
    auto prefix = qel::regReadString(
        HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_5a3e&pid_c011\\emu0001",
        "ParentIdPrefix");
    ASSERT_TRUE(prefix);
    // Looked up directly, because discoveredPort gives 3 whether or not this key still has
    // "Control".
    std::string key = "SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\KESTOVAN-QEL-Dune\\" + *prefix +
                      "&USB003\\Control";
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS);
}

}  // namespace
