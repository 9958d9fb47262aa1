// A job from the print system to the printer: a private cupsd (its own server root, a socket in
// it, the station's filter and backend and the system's cups-filters in its own server-bin
// folder) prints a CUPS raster made with the CUPS raster library, photos and PDF pages as any
// client sends them, on an emulated QEL-Dune on USB port 1 served by this test.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "qel/emulator/emulator.h"
#include "qel/testsupport/temp_station_root.h"
#include "rastertodune/filter_job.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Waits in real time, bounded, for a condition of programs this test does not drive.
template <class Pred>
bool within(int seconds, Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

class CupsRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::getuid() != 0)
            GTEST_SKIP() << "cupsd runs its filters and backends as lp only as root";
        if (!fs::exists("/usr/sbin/cupsd") || !fs::exists("/usr/lib/cups/daemon/cups-exec"))
            GTEST_SKIP() << "cups-daemon is not installed (scripts/install-deps.sh)";
        char tmpl[] = "/tmp/qel-cupsd-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ::chmod(dir.c_str(), 0755);  // the filters run as lp
        for (const char* d :
             {"bin/backend", "bin/filter", "spool/tmp", "cache", "state", "log", "ppd"})
            fs::create_directories(dir / d);
        fs::create_directory_symlink("/usr/lib/cups/daemon", dir / "bin/daemon");
        fs::copy_file(QEL_CUPS_FILTER, dir / "bin/filter/rastertodune");
        fs::copy_file(QEL_CUPS_BACKEND, dir / "bin/backend/portsentry");
        ::chmod((dir / "bin/filter/rastertodune").c_str(), 0755);
        ::chmod((dir / "bin/backend/portsentry").c_str(), 0755);  // run as lp, as installed
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(kSystemFilters, ec))
            fs::create_symlink(f.path(), dir / "bin/filter" / f.path().filename(), ec);
        socket = dir / "cups.sock";
        std::ofstream(dir / "cups-files.conf")
            << "RequestRoot " << (dir / "spool").string() << "\nTempDir "
            << (dir / "spool/tmp").string() << "\nCacheDir " << (dir / "cache").string()
            << "\nStateDir " << (dir / "state").string() << "\nServerBin " << (dir / "bin").string()
            << "\nServerRoot " << dir.string() << "\nDataDir /usr/share/cups\nAccessLog "
            << (dir / "log/access_log").string() << "\nErrorLog "
            << (dir / "log/error_log").string() << "\nPageLog " << (dir / "log/page_log").string()
            << "\nPrintcap " << (dir / "printcap").string()
            << "\nUser lp\nGroup lp\nSystemGroup root\nSetEnv QEL_STATION_ROOT "
            << root.path().string() << "\n";
        std::ofstream(dir / "cupsd.conf")
            << "LogLevel debug\nListen " << socket.string()
            << "\nBrowsing Off\nWebInterface No\nDefaultAuthType None"
            << "\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
               "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";

        emulator = std::make_unique<qel::emulator::Emulator>(qel::emulator::EmulatorOptions{});
        qel::emulator::PrinterConfig c;
        c.kind = 11;
        c.port = 1;
        c.printTimeMs = 300;
        c.recoveryTimeMs = 100;
        c.onLogLine = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            printerLog += line + "\n";
        };
        printer = &emulator->add(c);
        giveRootToLp();

        cupsd = ::fork();
        if (cupsd == 0) {
            ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (dir / "cupsd.conf").c_str(), "-s",
                    (dir / "cups-files.conf").c_str(), nullptr);
            ::_exit(127);
        }
        ASSERT_TRUE(within(30, [&] { return fs::exists(socket); })) << log();
    }

    void TearDown() override {
        if (cupsd > 0) {
            ::kill(cupsd, SIGTERM);
            ::waitpid(cupsd, nullptr, 0);
        }
        emulator.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }

    // The backend runs as lp, a member of the station group on an installed station: here the
    // station root is lp's, and so is a printer's endpoint made again when it is plugged in.
    void giveRootToLp() const {
        const passwd* lp = ::getpwnam("lp");
        if (!lp) return;
        for (const auto& e : fs::recursive_directory_iterator(root.path()))
            ::lchown(e.path().c_str(), lp->pw_uid, lp->pw_gid);
        ::chown(root.path().c_str(), lp->pw_uid, lp->pw_gid);
    }

    int run(const std::string& command) const {
        const std::string cmd = command + " >>'" + (dir / "log/commands").string() + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string log() const { return slurp(dir / "log/error_log"); }

    // A 1832 x 1228 page of a pattern, written with the CUPS raster library (16 bits a colour:
    // a page the printer cannot take).
    fs::path raster(bool sixteenBits = false) const {
        const fs::path file = dir / (sixteenBits ? "page16.ras" : "page.ras");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
        cups_page_header2_t h{};
        h.cupsWidth = 1832;
        h.cupsHeight = 1228;
        h.cupsBitsPerColor = 8;
        h.cupsBitsPerPixel = 24;
        h.cupsBytesPerLine = 1832 * 3;
        h.cupsColorSpace = CUPS_CSPACE_RGB;
        h.HWResolution[0] = h.HWResolution[1] = 300;
        h.PageSize[0] = 440;
        h.PageSize[1] = 295;
        h.NumCopies = 1;
        if (sixteenBits) {
            h.cupsBitsPerColor = 16;
            h.cupsBitsPerPixel = 48;
            h.cupsBytesPerLine = 1832 * 6;
        }
        cupsRasterWriteHeader2(r, &h);
        std::vector<uint8_t> row(h.cupsBytesPerLine);
        for (int y = 0; y < 1228; ++y) {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = uint8_t((i / 3 + y * 2 + i % 3 * 80) % 256);
            cupsRasterWritePixels(r, row.data(), unsigned(row.size()));
        }
        cupsRasterClose(r);
        ::close(fd);
        return file;
    }

    // What the filter makes of the page, in this process: the printer image as packed R, G, B.
    static std::vector<uint8_t> expectedPicture(const fs::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
        struct Source : rastertodune::RasterSource {
            cups_raster_t* r;
            bool readHeader(rastertodune::PageHeader& p) override {
                cups_page_header2_t h;
                if (!cupsRasterReadHeader2(r, &h)) return false;
                p = {};
                p.numCopies = h.NumCopies;
                p.width = int(h.cupsWidth);
                p.height = int(h.cupsHeight);
                p.bytesPerLine = h.cupsBytesPerLine;
                return true;
            }
            size_t readPixels(uint8_t* b, size_t n) override {
                return cupsRasterReadPixels(r, b, unsigned(n));
            }
        } source;
        source.r = r;
        char* data = nullptr;
        size_t size = 0;
        std::FILE* out = open_memstream(&data, &size);
        std::FILE* err = std::fopen("/dev/null", "w");
        volatile std::sig_atomic_t canceled = 0;
        rastertodune::runJob(source, {}, out, err, canceled);
        std::fclose(out);
        std::fclose(err);
        cupsRasterClose(r);
        ::close(fd);
        const size_t plane = size_t(1832) * 1228;
        const uint8_t* planes = reinterpret_cast<uint8_t*>(data) + 19 + 9 + 18 + 20 + 11;
        std::vector<uint8_t> rgb(plane * 3);
        for (size_t i = 0; i < plane; ++i) {
            rgb[3 * i] = planes[2 * plane + i];
            rgb[3 * i + 1] = planes[plane + i];
            rgb[3 * i + 2] = planes[i];
        }
        std::free(data);
        return rgb;
    }

    static constexpr const char* kSystemFilters = "/usr/lib/cups/filter";

    // Sets the queue up as the station's: the PPD, and a failed job ends that job only.
    void addQueue() {
        ASSERT_EQ(run("lpadmin " + server() +
                      " -p dune -v portsentry:/USB001 -P '" QEL_CUPS_PPD
                      "' -o printer-error-policy=abort-job -E"),
                  0)
            << slurp(dir / "log/commands") << log();
    }
    std::string server() const { return "-h '" + socket.string() + "'"; }
    // Sends a file with the options; the job's id (the n-th job of the test).
    void print(const fs::path& file, const std::string& options = {}) {
        ASSERT_EQ(run("lp " + server() + " -d dune " + options + " '" + file.string() + "'"), 0)
            << slurp(dir / "log/commands");
    }
    // Waits until job n has ended; its final state line in the log ("completed", "aborted",
    // "canceled", "stopped"), or "" when it did not end.
    std::string jobEnd(int n) const {
        std::string state;
        within(180, [&] {
            const std::string l = log();
            for (const char* s : {"completed", "aborted", "canceled", "stopped"}) {
                const std::string line = "[Job " + std::to_string(n) + "] Job " + s;
                if (l.find(line) != std::string::npos) {
                    state = s;
                    return true;
                }
            }
            return false;
        });
        return state;
    }
    std::string emulatorLog() {
        std::lock_guard lock(logMutex);
        return printerLog;
    }

    // A photo of w x h as a JPEG (written as PPM, turned into JPEG by cjpeg).
    fs::path photo(const std::string& name, int w, int h) const {
        const fs::path ppm = dir / (name + ".ppm"), jpeg = dir / (name + ".jpg");
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n" << w << " " << h << "\n255\n";
        std::vector<char> row(size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                row[size_t(x) * 3] = char(x * 255 / w);
                row[size_t(x) * 3 + 1] = char(y * 255 / h);
                row[size_t(x) * 3 + 2] = char(128);
            }
            f.write(row.data(), std::streamsize(row.size()));
        }
        f.close();
        run("cjpeg -quality 90 -outfile '" + jpeg.string() + "' '" + ppm.string() + "'");
        return jpeg;
    }
    // One A4 page with a filled square, as a PDF written here.
    fs::path pdfA4() const {
        const std::string content = "0.2 0.5 0.8 rg 60 100 475 640 re f\n";
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                "endstream"};
        std::string pdf = "%PDF-1.4\n";
        std::vector<size_t> offsets;
        for (size_t i = 0; i < objects.size(); ++i) {
            offsets.push_back(pdf.size());
            pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const size_t xref = pdf.size();
        pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t o : offsets) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
            pdf += line;
        }
        pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
               " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        const fs::path file = dir / "a4.pdf";
        std::ofstream(file, std::ios::binary) << pdf;
        return file;
    }

    qel::test::TempStationRoot root;
    fs::path dir, socket;
    std::mutex logMutex;
    std::string printerLog;
    pid_t cupsd = -1;
    std::unique_ptr<qel::emulator::Emulator> emulator;
    qel::emulator::EmulatedPrinter* printer = nullptr;
};

TEST_F(CupsRoad, APrintSystemJobWaitsOutPaperEndAndPrintsTheFiltersPlanes) {
    const std::string h = server();
    addQueue();
    const fs::path page = raster();
    printer->setFault(qel::emulator::Fault::PaperEnd, true);
    ASSERT_EQ(run("lp " + h + " -d dune '" + page.string() + "'"), 0)
        << slurp(dir / "log/commands");

    // The job waits at the printer, and the print system hears why.
    ASSERT_TRUE(within(60, [&] {
        return log().find("STATE: +media-empty-warning") != std::string::npos;
    })) << log();
    EXPECT_TRUE(printer->prints().empty());
    // The job's message names the condition while the job waits in it.
    EXPECT_TRUE(within(30, [&] {
        const std::string l = log();
        const size_t last = l.rfind("Set job-printer-state-message to");
        return last != std::string::npos &&
               l.substr(last, l.find('\n', last) - last).find("Out of paper") != std::string::npos;
    })) << log();

    printer->setFault(qel::emulator::Fault::PaperEnd, false);
    ASSERT_TRUE(within(120, [&] { return !printer->prints().empty(); })) << log();
    printer->waitForOutput();
    ASSERT_TRUE(within(60, [&] {
        return log().find("[Job 1] Job completed") != std::string::npos;
    })) << log();
    const auto prints = printer->prints();
    ASSERT_EQ(prints.size(), 1u);
    ASSERT_TRUE(prints[0].rgb);
    EXPECT_EQ(prints[0].width, 1832);
    EXPECT_EQ(prints[0].height, 1228);
    EXPECT_TRUE(*prints[0].rgb == expectedPicture(page)) << "the print is the filter's planes";
}

// Photos and pages as a client sends them: cups-filters hands the filter a raster of the
// picture's fitted size inside the chosen paper, and every one makes one sheet.
TEST_F(CupsRoad, PhotosAndPagesOfAnyShapeMakeOneSheetEachAndEveryJobCompletes) {
    for (const char* f : {"imagetoraster", "pdftoraster", "imagetopdf", "pdftopdf"})
        if (!fs::exists(fs::path(kSystemFilters) / f))
            GTEST_SKIP() << "cups-filters is not installed (scripts/install-deps.sh)";
    if (run("command -v cjpeg") != 0) GTEST_SKIP() << "cjpeg is not installed";
    addQueue();
    struct Case {
        const char* name;
        fs::path file;
        const char* options;
    } cases[] = {
        {"16:10 photo", photo("wide", 1600, 1000), ""},
        {"16:10 photo, filled", photo("wide", 1600, 1000), "-o print-scaling=fill"},
        {"3:2 photo", photo("three-two", 1500, 1000), ""},
        {"2:3 portrait", photo("portrait", 1000, 1500), ""},
        {"PDF A4 page", pdfA4(), ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        print(c.file, c.options);
        EXPECT_EQ(jobEnd(n), "completed") << log();
        ASSERT_TRUE(within(60, [&] { return printer->prints().size() == size_t(n); }));
        EXPECT_EQ(printer->prints().back().width, 1832);
        EXPECT_EQ(printer->prints().back().height, 1228);
    }
    EXPECT_EQ(printer->prints().size(), std::size(cases));
    EXPECT_EQ(log().find("cannot be printed"), std::string::npos);
}

// A raw job as it was sent (lp -o raw) with a "set ribbon count" frame: the job fails, the
// queue goes on, and the printer hears nothing of it.
TEST_F(CupsRoad, ARawJobWithAMaintenanceFrameFailsAndReachesNoPrinter) {
    addQueue();
    const fs::path raw = dir / "ribbon.bin";
    const char frame[] = {0x1B, 0x24, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    std::ofstream(raw, std::ios::binary).write(frame, sizeof frame);
    ::chmod(raw.c_str(), 0644);
    print(raw, "-o raw");
    EXPECT_NE(jobEnd(1), "completed") << log();
    EXPECT_NE(log().find("The job is not a print of the printer"), std::string::npos) << log();
    EXPECT_EQ(emulatorLog().find("set ribbon count"), std::string::npos) << emulatorLog();
    EXPECT_EQ(emulatorLog().find("rx "), std::string::npos) << emulatorLog();
    // The queue still takes and prints the next job.
    print(raster());
    EXPECT_EQ(jobEnd(2), "completed") << log();
}

// A page the printer cannot take fails its job with the filter's message; the queue goes on.
TEST_F(CupsRoad, APageThePrinterCannotTakeFailsItsJobAndTheQueueGoesOn) {
    addQueue();
    print(raster(true));
    EXPECT_EQ(jobEnd(1), "aborted") << log();
    EXPECT_NE(log().find("needs 8 bits a colour, has 16"), std::string::npos) << log();
    print(raster());
    EXPECT_EQ(jobEnd(2), "completed") << log();
    EXPECT_EQ(printer->prints().size(), 1u);
}

// The printer unplugged once it has the whole page and plugged in again: the job waits for it,
// its count shows the sheet made, and only then does the job read "completed", with one sheet.
TEST_F(CupsRoad, APrinterUnpluggedAfterThePageCompletesItsJobOnlyOnceBackWithOneSheet) {
    addQueue();
    print(raster());
    ASSERT_TRUE(within(60, [&] {
        return emulatorLog().find("rx start print") != std::string::npos;
    })) << log();
    emulator->disconnect(0);
    ASSERT_TRUE(within(60, [&] {
        return log().find("waits for it to tell what it made") != std::string::npos;
    })) << log();
    EXPECT_EQ(log().find("[Job 1] Job completed"), std::string::npos) << "completed unseen";
    emulator->reconnect(0);
    giveRootToLp();
    EXPECT_EQ(jobEnd(1), "completed") << log() << emulatorLog();
    printer->waitForOutput();
    EXPECT_EQ(printer->totalPrintCount(), 1u) << emulatorLog();
}

}  // namespace
