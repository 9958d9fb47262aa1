// The Linux printer-class back end against a fake sysfs tree and device folder.
#include <gtest/gtest.h>

#include <fstream>

#include "qel/testsupport/temp_station_root.h"
#include "qel/usb/usb.h"

namespace {

namespace fs = std::filesystem;

// Builds a small sysfs and device tree under the test's station root and points the back end at
// it, so no real printer is needed. Each test plugs in printers with addPrinter, then lists them
// or opens one through the public calls. The roots are global to the back end, so TearDown puts
// the system paths back for later tests.
class LinuxBackendTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        sys = root() / "fakesys";
        dev = root() / "fakedev";
        fs::create_directories(sys / "class/usbmisc");
        fs::create_directories(dev / "usb");
        qel::usb::setLinuxRoots(sys.string(), dev.string());
    }
    void TearDown() override { qel::usb::setLinuxRoots("/sys", "/dev"); }

    // A printer interface lpN on USB port path `port` (for instance "1-1.2").
    void addPrinter(int n, const std::string& port, const char* vid, const char* pid,
                    const std::string& serial) {
        // For n = 0 and port "1-1.2" the ids go in .../usb1/1-1.2, the interface folder is
        // 1-1.2/1-1.2:1.0, and class/usbmisc/lp0/device links to that interface. The ids are
        // therefore found one level above the link's target.
        auto usbDev = sys / "devices/pci0000:00/usb1" / port;
        auto iface = usbDev / (port + ":1.0");
        fs::create_directories(iface);
        std::ofstream(usbDev / "idVendor") << vid << "\n";
        std::ofstream(usbDev / "idProduct") << pid << "\n";
        // With an empty serial the file is not made at all, as for a device that reports none.
        if (!serial.empty()) std::ofstream(usbDev / "serial") << serial << "\n";
        auto cls = sys / "class/usbmisc" / ("lp" + std::to_string(n));
        fs::create_directories(cls);
        fs::create_symlink(iface, cls / "device");
        std::ofstream(dev / "usb" / ("lp" + std::to_string(n)));
    }

    fs::path sys, dev;
};

TEST_F(LinuxBackendTest, PrintersAreFoundThroughSysfsWithStablePortNumbers) {
    // lp0 sits on the higher port path, so a listing in lp order would fail the checks below.
    addPrinter(0, "1-1.2", "5a3e", "c011", "A1B2C3");
    addPrinter(1, "1-1.1", "5a3e", "c009", "");
    auto found = qel::usb::enumeratePrinters();
    ASSERT_EQ(found.size(), 2u);
    // Port-path order.
    EXPECT_EQ(found[0].portPath, "1-1.1");
    EXPECT_EQ(found[0].productId, 0xc009);
    EXPECT_EQ(found[0].instance.rfind("6&", 0), 0u) << "no serial: an instance from the port path";
    EXPECT_EQ(found[1].instance, "A1B2C3");
    EXPECT_EQ(found[1].path, qel::usb::devicePath(0x5a3e, 0xc011, "A1B2C3"));
    EXPECT_EQ(found[1].node, (dev / "usb/lp0").string());
    EXPECT_FALSE(found[1].emulated);
    EXPECT_NE(found[0].port, found[1].port);
    EXPECT_GE(found[0].port, 1);
    int port12 = found[1].port;

    // The same socket gives the same number again, whatever else is plugged in meanwhile.
    fs::remove_all(sys / "class/usbmisc/lp1");
    // Only lp0 is left, and it must keep its number rather than move up into the place of the
    // removed printer.
    found = qel::usb::enumeratePrinters();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].port, port12);
}

TEST_F(LinuxBackendTest, CommandWritesGoToTheDeviceNode) {
    addPrinter(0, "2-3", "5a3e", "c011", "XY9");
    // The printer was added with serial "XY9", so this open succeeds only if the match ignores
    // case.
    auto path = qel::usb::devicePath(0x5a3e, 0xc011, "xy9");  // as discovery lower-cases it
    HANDLE h = CreateFileA((path + "\\00").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const uint8_t frame[7] = {0x1B, 0x0A, 0, 0, 0, 0, 0};
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, frame, 7, &n, nullptr));
    EXPECT_EQ(n, 7u);
    // A regular file has no soft reset: the request is refused, not faked.
    EXPECT_FALSE(
        DeviceIoControl(h, IOCTL_USBPRINT_SOFT_RESET, nullptr, 0, nullptr, 0, &n, nullptr));
    // Closed before the file is read back, so the check sees the finished output.
    CloseHandle(h);
    std::ifstream in(dev / "usb/lp0", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    // The length is given because the frame holds zero bytes: built as a C string it would end
    // after the first two.
    EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(frame), 7));
}

}  // namespace
