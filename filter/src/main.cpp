// rastertodune: the CUPS filter that turns CUPS raster pages into the QEL-Dune's command stream.
//
//   rastertodune job-id user title copies options [file]
//
// CUPS runs it with the PPD of the queue in the environment variable PPD; the raster comes from
// the file or standard input, the printer's stream goes to standard output.
#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "rastertodune/filter_job.h"

namespace {

// Set inside a signal handler and handed to runJob, so it is a volatile sig_atomic_t, which a
// handler may store to without the normal code seeing a half-written value.
volatile std::sig_atomic_t Canceled = 0;

// Only sets the flag: little else is allowed in a signal handler, so stdio, CUPS calls and cleanup
// stay in the normal flow of main.
void CancelJob(int) {
    Canceled = 1;
}

// Adapts a CUPS raster stream to the source interface runJob reads pages from. It borrows the
// stream: main opens it, and closes it only after runJob has returned.
class CupsRasterSource : public rastertodune::RasterSource {
  public:
    explicit CupsRasterSource(cups_raster_t* raster) : m_raster(raster) {}

    // Returns false both for a null stream and when CUPS delivers no further header, so a raster
    // that failed to open looks like a job without pages. In that case out is left untouched.
    bool readHeader(rastertodune::PageHeader& out) override {
        if (!m_raster || !cupsRasterReadHeader2(m_raster, &m_header)) return false;
        const cups_page_header2_t& h = m_header;
        out.numCopies = h.NumCopies;
        out.width = static_cast<int>(h.cupsWidth);
        out.height = static_cast<int>(h.cupsHeight);
        out.bytesPerLine = h.cupsBytesPerLine;
        out.bitsPerColor = h.cupsBitsPerColor;
        out.rgb = h.cupsColorSpace == CUPS_CSPACE_RGB || h.cupsColorSpace == CUPS_CSPACE_SRGB;
        out.pageSize[0] = h.PageSize[0];
        out.pageSize[1] = h.PageSize[1];
        // The caller may pass the same header object for each page; without the clear, the lines
        // of earlier pages would pile up.
        out.debugLines.clear();
        auto add = [&](const char* name, const std::string& value) {
            out.debugLines.push_back(std::string(name) + "=" + value);
        };
        // Goes through int, so a field above INT_MAX prints as negative: 4294967295 becomes "-1".
        auto num = [](unsigned v) { return std::to_string(static_cast<int>(v)); };
        // Puts each value in its own brackets with no separator: {600, 600} becomes "[600][600]".
        auto arr = [](std::initializer_list<unsigned> v) {
            std::string s;
            for (unsigned x : v) s += "[" + std::to_string(static_cast<int>(x)) + "]";
            return s;
        };
        add("MediaClass", h.MediaClass);
        add("MediaType", h.MediaType);
        add("OutputType", h.OutputType);
        add("AdvanceDistance", num(h.AdvanceDistance));
        add("AdvanceMedia", num(h.AdvanceMedia));
        add("Collate", num(h.Collate));
        add("CutMedia", num(h.CutMedia));
        add("Duplex", num(h.Duplex));
        add("HWResolution", arr({h.HWResolution[0], h.HWResolution[1]}));
        add("Duplex", num(h.Duplex));
        add("ImagingBoundingBox", arr({h.ImagingBoundingBox[0], h.ImagingBoundingBox[1],
                                       h.ImagingBoundingBox[2], h.ImagingBoundingBox[3]}));
        add("InsertSheet", num(h.InsertSheet));
        add("Jog", num(h.Jog));
        add("LeadingEdge", num(h.LeadingEdge));
        add("Margins", arr({h.Margins[0], h.Margins[1]}));
        add("ManualFeed", num(h.ManualFeed));
        add("MediaPosition", num(h.MediaPosition));
        add("MediaWeight", num(h.MediaWeight));
        add("MirrorPrint", num(h.MirrorPrint));
        add("NegativePrint", num(h.NegativePrint));
        add("NumCopies", num(h.NumCopies));
        add("Orientation", num(h.Orientation));
        add("OutputFaceUp", num(h.OutputFaceUp));
        add("PageSize", arr({h.PageSize[0], h.PageSize[1]}));
        add("Separations", num(h.Separations));
        add("TraySwitch", num(h.TraySwitch));
        add("Tumble", num(h.Tumble));
        add("cupsWidth", num(h.cupsWidth));
        add("cupsHeight", num(h.cupsHeight));
        add("cupsMediaType", num(h.cupsMediaType));
        add("cupsBitsPerColor", num(h.cupsBitsPerColor));
        add("cupsBitsPerPixel", num(h.cupsBitsPerPixel));
        add("cupsBytesPerLine", num(h.cupsBytesPerLine));
        add("cupsColorOrder", num(h.cupsColorOrder));
        add("cupsColorSpace", num(h.cupsColorSpace));
        add("cupsCompression", num(h.cupsCompression));
        add("cupsRowCount", num(h.cupsRowCount));
        add("cupsRowFeed", num(h.cupsRowFeed));
        add("cupsRowStep", num(h.cupsRowStep));
        return true;
    }

    // Needs a successful readHeader first, because the stream is not tested for null here. The
    // length must fit in an unsigned int, the type CUPS takes.
    size_t readPixels(uint8_t* buffer, size_t length) override {
        return cupsRasterReadPixels(m_raster, buffer, static_cast<unsigned>(length));
    }

  private:
    cups_raster_t* m_raster;
    cups_page_header2_t m_header{};
};

}  // namespace

int main(int argc, char* argv[]) {
    std::setbuf(stderr, nullptr);
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "Usage: rastertodune job-id user title copies options [file]\n"
            "A CUPS filter: turns CUPS raster pages (8-bit RGB) into the printer's command stream\n"
            "on standard output. A page of a QEL-Dune print size prints as it is; a smaller page\n"
            "is centred on white on the smallest print size of the chosen paper that holds it,\n"
            "a larger one is reduced to fit. Reads the raster from the file or from standard\n"
            "input, and the queue's PPD named by the environment variable PPD (without it every\n"
            "option is 0).\n");
        return 0;
    }
    // argc counts the program name too: 6 means five arguments with the raster on standard input,
    // 7 adds the file.
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", "rastertodune");
        return 1;
    }
    // Descriptor 0 is standard input; the cleanup at the end uses the same value to tell whether a
    // file was opened here.
    int fd = 0;
    if (argc == 7) {
        fd = ::open(argv[6], O_RDONLY);
        if (fd < 0) {
            std::fprintf(stderr, "ERROR: Unable to open raster file - %s\n", std::strerror(errno));
            ::sleep(1);
            return 1;
        }
    }
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    // Not an early exit: the null stream goes on to the source, whose readHeader then returns
    // false.
    if (!raster) std::fprintf(stderr, "ERROR: cupsRasterOpen fd=%d\n", fd);

    Canceled = 0;
    // The braces zero sa_flags, so SA_RESTART is off and a blocking read that SIGTERM interrupts
    // can fail with EINTR instead of silently resuming.
    struct sigaction action {};
    action.sa_handler = CancelJob;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    const char* ppdName = std::getenv("PPD");
    // A missing variable and a file that cannot be opened both give null; the job's options are
    // then not parsed, and readOptions is told there is no PPD.
    ppd_file_t* ppd = ppdName ? ppdOpenFile(ppdName) : nullptr;
    cups_option_t* options = nullptr;
    int optionCount = 0;
    if (ppd) {
        std::fprintf(stderr, "DEBUG: argv[5]=%s\n", argv[5]);
        optionCount = cupsParseOptions(argv[5], 0, &options);
        std::fprintf(stderr, "DEBUG: cupsParseOptions=%d\n", optionCount);
    }
    // Two lookups by option name: the first gives the job's own setting, the second the PPD's
    // default choice, or null when the PPD lacks the option. Both capture locals by reference and
    // return pointers into memory owned by options and ppd, so neither may be used after the
    // cleanup below.
    rastertodune::OptionLookup lookup{
        [&](const char* name) { return cupsGetOption(name, optionCount, options); },
        [&](const char* name) -> const char* {
            ppd_option_t* o = ppdFindOption(ppd, name);
            return o ? o->defchoice : nullptr;
        }};
    const rastertodune::FilterOptions filterOptions =
        rastertodune::readOptions(lookup, ppd != nullptr, stderr);

    CupsRasterSource source(raster);
    const int status = rastertodune::runJob(source, filterOptions, stdout, stderr, Canceled);

    // Released only after runJob, since strings from the lookups point into these. Without a PPD
    // the count is 0 and the array null, which frees nothing.
    cupsFreeOptions(optionCount, options);
    if (ppd) ppdClose(ppd);
    if (raster) cupsRasterClose(raster);
    // Closing the raster stream does not close the descriptor beneath it, so an opened file is
    // closed here, after the stream; standard input is left alone.
    if (fd != 0) ::close(fd);
    return status;
}
