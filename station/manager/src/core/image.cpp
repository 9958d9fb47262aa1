// Print-image making: the job's image read into the canvas, fitted to the paper (trimmed,
// centred or scaled with a centred crop) and set up for the printer; and the settings dump.
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "core_internal.h"
#include "pressdeck/utilities.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qel/com/bstr.h"
#include "source_picture.h"
#include "zop/ZOPDavivarizer.h"
#include "zop/ZOPImage.h"
#include "zop/ZOPInterfaces.h"
#include "zop/ZOPMediaControl.h"

namespace pressdeck {

namespace {

struct ImageSize {
    LONG w = 0, h = 0;
};

ImageSize sizeOf(IZOPImage* image) {
    ImageSize s;
    image->get_ImageWidth(&s.w);
    image->get_ImageHeight(&s.h);
    return s;
}

// Gives the address of one pixel, three bytes each. Callers ask anew for every row, so they need
// not know the distance between rows or their order in memory.
BYTE* rowAt(IZOPImage* image, LONG x, LONG y) {
    BYTE* p = nullptr;
    image->GetPosition(x, y, &p);
    return p;
}

// Only pure white counts as margin. A pixel with one channel at 254 is already content, so a faint
// tint at the edge stops the trimming.
bool isWhite(const BYTE* p) {
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

std::string sourceText(IZOPImage* image, bool directory) {
    qel::Bstr text;
    if (directory)
        image->get_SourceFileDirectory(text.out());
    else
        image->get_SourceFileName(text.out());
    return qel::utf8FromBstr(text.get());
}

}  // namespace

namespace core {

// The C heap's own rule raises its mapping threshold to the size of the largest mapped block
// freed so far (up to 32 MiB): after the first print image has gone, blocks of that size come
// from the threads' arenas, and what they free there stays with the process, image after image
// on every printer's thread. A fixed threshold keeps every block of 1 MiB and more in its own
// mapping. A fresh 7 MB print image then costs about 2 ms of page faults.
void ReturnImageBlocksWhenFreed() {
    // This is 1048576 bytes. Setting the threshold explicitly also stops the heap from adjusting
    // it by itself, whatever sizes are freed later.
    constexpr int kImageBlockThreshold = 1 << 20;
    mallopt(M_MMAP_THRESHOLD, kImageBlockThreshold);
}

}  // namespace core

// Turns a paper size with its overlaps into long side A and short side B. Each overlap counts
// twice, once for each edge, and stays with its own direction: w 2400, h 3000, om 10 and os 20
// give A = 3000 + 40 = 3040 and B = 2400 + 20 = 2420. Which side is long is decided before the
// overlaps are added.
PaperGeometry ComputePaperGeometry(int32_t w, int32_t h, int32_t om, int32_t os) {
    // One negative overlap drops both, so the paper is then taken at its bare size.
    if (om < 0 || os < 0) om = os = 0;
    PaperGeometry g;
    if (w > h) {
        g.A = w + 2 * om;
        g.B = h + 2 * os;
    } else {
        g.A = h + 2 * os;
        g.B = w + 2 * om;
    }
    return g;
}

// Plans a scaling that covers the whole paper and keeps the proportions: the larger of the two
// ratios is used, and what sticks out on the other side is cut off equally at both ends. The child
// sizes are those of the whole scaled image; the cut values are in pixels of the unscaled one. L
// and S must be above 0, as they are divisors.
ScalePlan PlanScale(int32_t A, int32_t B, int32_t L, int32_t S) {
    ScalePlan p;
    p.rL = double(A) / double(L);
    p.rS = double(B) / double(S);
    p.motherX = L;
    p.motherY = S;
    // The long side decides. A 3000, B 2000, L 4000, S 3000 give ratios 0.75 and 0.667, so the
    // image would become 3000 by 2250. The 250 too many are taken from the source as cutY = 125 /
    // 0.75 = 166, with cutDY = 2000 / 0.75 = 2666 rows kept.
    if (p.rL > p.rS) {
        p.childX = A;
        p.childY = int32_t(std::trunc(S * p.rL));
        p.cutX = 0;
        p.cutDX = L;
        p.cutY = int32_t(std::trunc((S * p.rL - B) * 0.5 / p.rL));
        p.cutDY = int32_t(std::trunc(B / p.rL));
    } else {
        // The short side decides, also when the ratios are equal. A 2800, B 2250, L 4000, S 3000
        // give 0.7 and 0.75, so childX is 3000, cutX is 100 / 0.75 = 133 and cutDX is 2800 / 0.75
        // = 3733.
        p.childY = B;
        p.childX = int32_t(std::trunc(L * p.rS));
        p.cutY = 0;
        p.cutDY = S;
        p.cutX = int32_t(std::trunc((L * p.rS - A) * 0.5 / p.rS));
        p.cutDX = int32_t(std::trunc(A / p.rS));
    }
    return p;
}

// Only tries to open the file; its contents are not looked at, so a damaged picture is found
// later, when MakePrintImage1 reads it.
int CPMMainCore::CheckImageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in.is_open() ? 0 : 200;
}

// Finds the smallest box that holds all pixels that are not white. Returns 1 when the box is the
// whole image and there is nothing to trim, else 0. For a 10 by 8 image with content in columns 2
// to 6 and rows 1 to 5 the box is left 2, top 1, right 7, bottom 6, and the result is 0.
int CPMMainCore::GetCutSize(IZOPImage* image, CutRect* rect) {
    const ImageSize s = sizeOf(image);
    const LONG W = s.w, H = s.h;
    // Each side starts just beyond the opposite edge, a value no pixel can give, so that an
    // untouched side can be recognised after the scans.
    LONG left = W, top = H, right = -1, bottom = -1;
    for (LONG y = 0; y < H && left > 0; ++y) {
        const BYTE* row = rowAt(image, 0, y);
        // Only columns left of the best one so far are tested, so the scan gets shorter with each
        // find and ends altogether once column 0 has content.
        for (LONG x = 0; x < left; ++x)
            if (!isWhite(row + 3 * x)) {
                left = x;
                break;
            }
    }
    for (LONG y = 0; y < H && right < W - 1; ++y) {
        const BYTE* row = rowAt(image, 0, y);
        // The same from the other end: only columns right of the best one so far can still move
        // the edge.
        for (LONG x = W - 1; x > right; --x)
            if (!isWhite(row + 3 * x)) {
                right = x;
                break;
            }
    }
    // Top and bottom are searched column by column with the same narrowing. The address is fetched
    // for each pixel, because going down a column would otherwise need the distance between rows.
    for (LONG x = 0; x < W && top > 0; ++x)
        for (LONG y = 0; y < top; ++y)
            if (!isWhite(rowAt(image, x, y))) {
                top = y;
                break;
            }
    for (LONG x = 0; x < W && bottom < H - 1; ++x)
        for (LONG y = H - 1; y > bottom; --y)
            if (!isWhite(rowAt(image, x, y))) {
                bottom = y;
                break;
            }
    // The start values survive only in an image that is white throughout. It is then kept whole
    // and reported as having nothing to trim, not cut down to an empty box.
    if (left == W) left = 0;
    if (top == H) top = 0;
    if (right < 0) right = W - 1;
    if (bottom < 0) bottom = H - 1;
    rect->left = left;
    rect->top = top;
    // Right and bottom are exclusive, so that width and height are plain differences.
    rect->right = right + 1;
    rect->bottom = bottom + 1;
    return (rect->right - rect->left == W && rect->bottom - rect->top == H) ? 1 : 0;
}

// Copies the box to the top left corner of the destination without any clipping. The box must lie
// within the source, and the destination must be at least as large as the box.
int CPMMainCore::CutImage(IZOPImage* source, IZOPImage* destination, const CutRect& rect) {
    const LONG width = rect.right - rect.left;
    for (LONG y = rect.top; y < rect.bottom; ++y)
        std::memcpy(rowAt(destination, 0, y - rect.top), rowAt(source, rect.left, y),
                    size_t(width) * 3);
    return 0;
}

// By rows: each destination row takes the source row sy = y - ch/2 + sh/2 from column
// sx0 = -cw/2 + sw/2 on, white where the source does not reach (the same pixels as a pixel loop).
int CPMMainCore::CenterImage(IZOPImage* source, IZOPImage* destination, const CutRect& rect) {
    const ImageSize s = sizeOf(source);
    const LONG cw = rect.right - rect.left, ch = rect.bottom - rect.top;
    const LONG sx0 = -cw / 2 + s.w / 2;
    // The destination columns from xFrom up to, but not including, xTo are the ones the source
    // covers. For a canvas 10 wide and a source 6 wide, sx0 is -5 + 3 = -2, so columns 2 to 7 take
    // source columns 0 to 5. For a source 20 wide, sx0 is 5 and all ten columns are filled from
    // source column 5 on.
    const LONG xFrom = std::max<LONG>(0, -sx0), xTo = std::min<LONG>(cw, s.w - sx0);
    for (LONG y = 0; y < ch; ++y) {
        BYTE* out = rowAt(destination, 0, y);
        const LONG sy = y - ch / 2 + s.h / 2;
        // Rows above or below the source are white throughout. The column test also keeps a
        // negative width from being turned into a huge unsigned length further down.
        if (sy < 0 || sy >= s.h || xFrom >= xTo) {
            std::memset(out, 255, size_t(cw) * 3);
            continue;
        }
        // A covered row is written in three parts: white on the left, the source pixels, white on
        // the right. Either white part may have length 0.
        std::memset(out, 255, size_t(xFrom) * 3);
        std::memcpy(out + 3 * xFrom, rowAt(source, sx0 + xFrom, sy), size_t(xTo - xFrom) * 3);
        std::memset(out + 3 * xTo, 255, size_t(cw - xTo) * 3);
    }
    return 0;
}

// Gives image the pixels of work without copying them. Anything the caller needs from the old
// image has to be read beforehand: only the set-up parameters are carried over here, and
// MakePrintImage2 puts the source names back itself.
int CPMMainCore::transferInto(IZOPImage* image, IZOPImage* work) {
    WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] 画像データトランス");
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    // Header and pixel addresses must be fetched before Detach, after which work no longer owns
    // the block and its release does not take the pixels away from image.
    work->GetBitmapInfo(&header);
    work->GetImageBits(&bits);
    work->Detach();
    tagZOP_AUTOSETUPPARAM setup{};
    // The parameters are read before Destroy, which ends the old contents, and written back once
    // the new block is attached.
    image->get_AutoSetupParam(&setup);
    image->Destroy();
    image->Attach(header, bits);
    image->put_AutoSetupParam(&setup);
    return 0;
}

// The scaled crop placed on a white paper canvas of the paper's size in the image's
// orientation. This is the layout step; the crop's size can miss the paper by the rounding of
// the scale, which leaves the canvas white there.
int CPMMainCore::scaleToPaper(IZOPImage* image, IZOPImage* scaled, int32_t paperWidth,
                              int32_t paperHeight) {
    qel::ComPtr<IZOPImage> paper;
    if (FAILED(createImage(&paper)) ||
        FAILED(paper->CreateCanvas24(paperWidth, paperHeight, 255, 255, 255)))
        return -1;
    const ImageSize s = sizeOf(scaled);
    // The smaller size on each side keeps the copy within both images. A crop 2999 wide on a paper
    // 3000 wide leaves one white column at the right; one 3001 wide loses its last column.
    CutRect rect{0, 0, std::min<LONG>(s.w, paperWidth), std::min<LONG>(s.h, paperHeight)};
    CutImage(scaled, paper.get(), rect);
    transferInto(image, paper.get());
    return 0;
}

// Scales the image so that it fills a paper of A by B, cropping it as PlanScale lays down, and
// replaces the image with the result. L and S must be the present long and short side of the
// image. Returns 0, or -1 when a canvas cannot be made.
int CPMMainCore::ImageDavivarizer(IZOPImage* image, int32_t A, int32_t B, int32_t L, int32_t S) {
    const ScalePlan p = PlanScale(A, B, L, S);
    WriteLog(&m_logJobMng, "[CPMMainCore::ImageDavivarizer] Long[%f] Short[%f]", p.rL, p.rS);
    WriteLog(&m_logJobMng,
             "[CPMMainCore::ImageDavivarizer] nMotherX[%d] nMotherY[%d] nChildX[%d] nChildY[%d] "
             "nCutX[%d] nCutY[%d] nCutDX[%d] nCutDY[%d] ",
             p.motherX, p.motherY, p.childX, p.childY, p.cutX, p.cutY, p.cutDX, p.cutDY);
    qel::ComPtr<IZOPImage> work;
    if (FAILED(createImage(&work))) {
        WriteLog(&m_logJobMng, "[CPMMainCore::ImageDavivarizer] IZOPImage作成失敗");
        return -1;
    }
    const ImageSize s = sizeOf(image);
    // The plan counts X along the long side, so a portrait image needs every pair swapped in the
    // call. With A 3000 and B 2000 a landscape image ends as 3000 by 2000, and a portrait or
    // square one as 2000 by 3000.
    const bool landscape = s.w > s.h;
    LONG processId = 0;
    if (landscape)
        m_pDavivarizer->ScaleInterpolationEx(p.childX, p.motherX, p.childY, p.motherY, p.cutX,
                                             p.cutY, p.cutDX, p.cutDY, image, work.get(), 0,
                                             &processId);
    else
        m_pDavivarizer->ScaleInterpolationEx(p.childY, p.motherY, p.childX, p.motherX, p.cutY,
                                             p.cutX, p.cutDY, p.cutDX, image, work.get(), 0,
                                             &processId);
    const int result = scaleToPaper(image, work.get(), landscape ? A : B, landscape ? B : A);
    // scaleToPaper has copied the pixels to the paper canvas by now, so the scaled image can be
    // dropped at once.
    work->Destroy();
    return result < 0 ? -1 : 0;
}

// The parameter folder of the automatic set-up: "Param" in the image set-up library's data
// folder, the station folder named like the running program.
static std::string SetupParamFolder() {
    return (qel::programDir(qel::programFile().filename().string()) / "Param").string();
}

// Loads the printer's 3D table and, for colour type 1, runs the automatic set-up on the image.
// Returns 0 on success, 101 when the table is missing or cannot be loaded, and otherwise the
// result of ImageSetup.
int CPMMainCore::PresettaSetup(IZOPImage* image, int colorType, const std::string& printerName) {
    const CPMSetting* s = GetSetting();
    const std::string lut = s->GetLutName(printerName);
    if (lut.empty()) {
        WriteLog(m_pDebugLog,
                 "IDS_ERR_NO_MODULE13:[CPMMainCore::PresettaSetup] プリンタ3Dデータが存在しない");
        return 101;
    }
    // The names are joined without a separator, so programFolder has to end with one.
    const std::string path = s->programFolder + lut;
    WriteLog(m_pDebugLog, "[CPMMainCore::PresettaSetup] 使用3Dデータ : %s", path.c_str());
    if (!fileExists(path)) {
        WriteLog(
            m_pDebugLog,
            "IDS_ERR_NO_MODULE14:[CPMMainCore::PresettaSetup] プリンタ3Dデータが存在しない : %s",
            path.c_str());
        return 101;
    }
    // m_presetta is held from the loading of the table to the end of the set-up, so that no other
    // user of the lock can load a different table in between. Each return below has to unlock it
    // first.
    if (!m_presetta.Lock()) return 101;
    const int loaded = m_presetta.LoadPrinter3dFile(lut);
    if (loaded != 0) {
        WriteLog(m_pDebugLog,
                 "IDS_ERR_NO_MODULE15:[CPMMainCore::Initialize] プリンタ3Dデータの設定に失敗 : %d",
                 loaded);
        m_presetta.Unlock();
        return 101;
    }
    // Other colour types leave the pixels as they are, but they come this far only with a table
    // that loads: a missing one fails their jobs too.
    if (colorType != 1) {
        WriteLog(m_pDebugLog, "[CPMMainCore::PresettaSetup] ColorType : 何もしない");
        m_presetta.Unlock();
        return 0;
    }
    WriteLog(m_pDebugLog, "[CPMMainCore::PresettaSetup] ColorType : Dsc(On)(Zy)");
    m_presetta.SetColorMode(3);
    PresettaImage target;
    // The target holds the address of the image's own pixels, not a copy, so the image must keep
    // its block until ImageSetup has returned.
    image->GetImageBits(&target.bits);
    const ImageSize size = sizeOf(image);
    target.width = size.w;
    target.height = size.h;
    LONG stride = 0;
    image->get_storageWidth(&stride);
    target.storageWidth = stride;
    target.bitsPerPixel = 24;
    // The names were put back on the image by MakePrintImage2 just before this call; without that
    // step they would be those of the work canvas.
    target.sourceFileDirectory = sourceText(image, true);
    target.sourceFileName = sourceText(image, false);
    m_presetta.SetExifParamFromSource(&target);
    const int result = m_presetta.ImageSetup(&target, 1);
    // The lock is given up before the result is judged, as the log lines need nothing from the
    // library.
    m_presetta.Unlock();
    // The automatic set-up runs in the front end that the library loads beside itself; a
    // station without it cannot print this folder's colour type, and the operator must learn
    // why from the log rather than from a bare set-up error.
    if (result == PRESETTA_NO_FRONT_END)
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::PresettaSetup] ColorType 1 (automatic set-up) needs the set-up "
                 "front end Tagforge beside the image set-up library, which is not installed: "
                 "the job fails (%d)",
                 result);
    // The front end reads its set-up data and output profile from the Param folder beside the
    // image set-up library's data: a station set up without that kit cannot print this type.
    if (result == PRESETTA_FRONT_END_FILE)
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::PresettaSetup] ColorType 1 (automatic set-up): the set-up front "
                 "end cannot open a file of its parameter folder %s (run qel-station-setup to "
                 "install the kit): the job fails (%d)",
                 SetupParamFolder().c_str(), result);
    return result;
}

// Writes the image as a bitmap file in the order file header, information header, colour table,
// pixel rows.
int CPMMainCore::SaveDib(const std::string& path, IZOPImage* image) {
    BITMAPINFOHEADER* header = nullptr;
    if (path.empty() || FAILED(image->GetBitmapInfo(&header)) || !header) return 1;
    const int b = header->biBitCount;
    // Only images of 1, 4 and 8 bits a pixel have a colour table, with one entry of four bytes for
    // each possible value. For 24 bits it is empty.
    const int palette = b == 1 ? 2 : b == 4 ? 16 : b == 8 ? 256 : 0;
    // Rows are padded to a multiple of four bytes. At 24 bits a width of 101 needs 303 bytes:
    // (2424 + 31) >> 3 is 306, and clearing the two lowest bits gives 304.
    const uint32_t stride = uint32_t(((header->biWidth * b + 31) >> 3) & ~3);
    // A negative height marks rows stored from the top down, so its absolute value gives the
    // number of rows.
    const uint32_t body = uint32_t(std::abs(header->biHeight)) * stride;
    std::ofstream out(path, std::ios::binary);
    if (!out) return 1;
    uint8_t file[14] = {'B', 'M'};
    // The 54 bytes are the file header of 14 and the information header of 40; the pixels begin
    // after them and the colour table.
    const uint32_t size = body + 4 * palette + 54, offset = 4 * palette + 54;
    std::memcpy(file + 2, &size, 4);
    std::memcpy(file + 10, &offset, 4);
    out.write(reinterpret_cast<const char*>(file), 14);
    // Header and colour table go out in one write, which relies on the table following the header
    // directly in memory.
    out.write(reinterpret_cast<const char*>(header), std::streamsize(40 + 4 * palette));
    BYTE* bits = nullptr;
    image->GetImageBits(&bits);
    if (bits) out.write(reinterpret_cast<const char*>(bits), std::streamsize(body));
    return 1;
}

// Reads the job's picture into m_pCanvas and makes the print image there, so the canvas holds the
// result when 0 is returned. Other values are message codes from 200 to 205. FolderNo must be a
// valid folder number counted from 1, because it is used as an index unclamped.
int CPMMainCore::MakePrintImage1(const PMOrderRecord& record, bool orderFile) {
    WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage1(%p)]", static_cast<const void*>(&record));
    const CPMSetting* s = GetSetting();
    std::string path;
    // For an order file the job's own file is not the picture but names it, so the picture's path
    // has to be read from the order first.
    if (orderFile) {
        const std::string orderPath = s->GetFolderFilePath(record.FolderNo, record.Fname);
        IifOrderFile order;
        if (order.LockIifFile(orderPath)) {
            order.ReadIifFile(orderPath);
            order.UnlockIifFile();
        }
        // The image an order names must lie in its print folder (or below it).
        if (!ResolveIifImagePath(s->folders[size_t(record.FolderNo - 1)].Folder,
                                 order.ImageFilePath, {}, &path))
            path.clear();
    } else {
        path = s->GetFolderFilePath(record.FolderNo, record.Fname);
    }
    // Opened once and checked as opened: a file replaced by a link out of its folder after it
    // was taken, or swapped for one while it is read, is not read.
    core::SourcePicture picture;
    if (!picture.open(path, s->folders[size_t(record.FolderNo - 1)].Folder)) {
        WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage1] End. return %d.", 200);
        return 200;
    }
    WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage1] ReadImageEx3(%s)", path.c_str());
    LONG processId = 0;
    // The read goes through the path that picture supplies for what it opened, while the plain
    // path is only logged. picture has to live until the read is over.
    qel::Bstr bpath(picture.readPath());
    const HRESULT hr =
        m_pMediaControl3->ReadImageEx3(bpath.get(), 0, 0, m_pCanvas.get(), &processId);
    WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage1] ReadImageEx3 End. %x", unsigned(hr));
    int result = 0;
    if (FAILED(hr)) {
        LONG code = 0;
        m_pMediaErrInfo->get_ErrorCode(&code);
        // Only the low 16 bits are compared: 0x800A03EA becomes 0x03EA, which is 1002 and gives
        // 201. Codes without an entry of their own give 200.
        code &= 0xFFFF;
        WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage1] 読込失敗 : %d", int(code));
        result = code == 1002 ? 201 : code == 1005 ? 202 : code == 1006 ? 203 : 200;
    } else {
        BITMAPINFOHEADER* header = nullptr;
        m_pCanvas->GetBitmapInfo(&header);
        // The steps that follow count three bytes to a pixel, so any other depth has to be refused
        // here.
        if (!header || header->biBitCount != 24) {
            WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage1] biBitCount != 24");
            result = 202;
        } else {
            result = MakePrintImage2(m_pCanvas.get(), record.PrinterName, record.PrintSize,
                                     record.FolderNo);
            // The dump is taken after the set-up and shows the image as it goes to the printer.
            // File names are exact to the second, so a second image within the same second
            // replaces the first.
            if (result == 0 && (s->Debug1 & 1)) {
                SYSTEMTIME t;
                GetLocalTime(&t);
                char name[64];
                std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d.bmp", t.wYear, t.wMonth,
                              t.wDay, t.wHour, t.wMinute, t.wSecond);
                SaveDib(s->programFolder + "Log/" + name, m_pCanvas.get());
            }
        }
    }
    WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage1] End. return %d.", result);
    return result;
}

// Fits the image to the paper in place and runs the colour set-up. Depending on paper size and
// folder the image is trimmed, centred at its own scale, or enlarged. Returns 0, 203 when it does
// not fit the paper, 205 when the set-up rejects its size, and 204 for other failures.
int CPMMainCore::MakePrintImage2(IZOPImage* image, const std::string& printerName,
                                 const std::string& printSize, int folderNo) {
    WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2(%p,%s,%s,%d)]", static_cast<void*>(image),
             printerName.c_str(), printSize.c_str(), folderNo);
    const CPMSetting* s = GetSetting();
    // The source names are kept now, because transferInto replaces the image's contents and they
    // are needed again for the set-up.
    const std::string directory = sourceText(image, true), name = sourceText(image, false);
    WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] SourceFile = %s%s", directory.c_str(),
             name.c_str());
    int32_t w = 0, h = 0, om = 0, os = 0;
    s->GetPaperSizeInfo(printerName, printSize, &w, &h, nullptr, &om, &os, nullptr, nullptr);
    const PaperGeometry paper = ComputePaperGeometry(w, h, om, os);
    WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] 用紙情報[%d][%d]", w, h);
    const ImageSize size = sizeOf(image);
    WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] 画像情報[%d][%d]", int(size.w),
             int(size.h));
    const std::string autoName = s->GetAutoSize(printerName);
    // A printer without an automatic size name treats every paper size as automatic. Otherwise it
    // is enough that the name occurs somewhere in the size's name.
    const bool autoSize = autoName.empty() || printSize.find(autoName) != std::string::npos;
    const PrintFolderSetting& folder =
        s->folders[size_t(std::clamp(folderNo, 1, kFolderCount) - 1)];
    int32_t L, S;
    CutRect box{0, 0, size.w, size.h};
    bool trim = false;
    if (autoSize) {
        const int whole = GetCutSize(image, &box);
        WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] GetCutSize[%d]", whole);
        // trim is set only if there is a white margin; a full image skips the extra canvas.
        trim = whole == 0;
        const LONG bw = box.right - box.left, bh = box.bottom - box.top;
        // Long and short side are compared without regard to orientation, so a portrait image is
        // measured against the paper in the same way as a landscape one.
        L = std::max(bw, bh);
        S = std::min(bw, bh);
        WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] カット後サイズ[%d][%d]", int(bw),
                 int(bh));
    } else {
        L = std::max(size.w, size.h);
        S = std::min(size.w, size.h);
    }
    WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] 長辺、短辺[%d][%d]", L, S);
    // Images are never reduced to fit. A paper of 3000 by 2000 refuses an image of 2500 by 2100,
    // because 2000 is less than 2100. Only a fixed size in a folder with EnableResize 1 lets
    // larger images through, since they are cropped at the centre. Any scaling further down is
    // therefore an enlargement.
    if ((autoSize || folder.EnableResize != 1) && (paper.A < L || paper.B < S)) {
        WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] 用紙サイズ < 画像サイズ → エラー");
        return 203;
    }
    // Puts the image on a new white canvas of cw by ch and takes that over as the image. With
    // centre it is placed in the middle; without, the box is copied, which must therefore have
    // exactly this size.
    auto intoWork = [&](LONG cw, LONG ch, bool centre) -> int {
        WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] 切り取り実行");
        qel::ComPtr<IZOPImage> work;
        HRESULT hr = createImage(&work);
        if (FAILED(hr)) {
            WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] ZOPImage 生成失敗 : %x",
                     unsigned(hr));
            return 204;
        }
        WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] pIWorkImage->CreateCanvas24()");
        hr = work->CreateCanvas24(cw, ch, 255, 255, 255);
        if (FAILED(hr)) {
            WriteLog(&m_logJobMng,
                     "[CPMMainCore::MakePrintImage2] ZOPImage CreateCanvas24失敗 : %x",
                     unsigned(hr));
            return 204;
        }
        WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] CutImage()");
        const CutRect rect{0, 0, cw, ch};
        const int cut =
            centre ? CenterImage(image, work.get(), rect) : CutImage(image, work.get(), box);
        if (cut != 0) {
            WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] CutImage失敗 : %d", cut);
            return 204;
        }
        return transferInto(image, work.get());
    };
    int result = 0;
    // The box is in coordinates of the image before trimming, so it may be applied only this once.
    // L and S were already taken from the box and fit the trimmed image.
    if (trim) result = intoWork(box.right - box.left, box.bottom - box.top, false);
    if (result == 0) {
        const ImageSize now = sizeOf(image);
        // Nothing is scaled here: the image keeps its pixels, loses what sticks out beyond the
        // paper and gets white borders where it is smaller. An image that has the paper's size
        // already takes neither branch unless this one is set.
        if (!autoSize && folder.EnableResize == 1) {
            const bool landscape = now.w > now.h;
            result = intoWork(landscape ? paper.A : paper.B, landscape ? paper.B : paper.A, true);
        } else if (paper.A != L || paper.B != S) {
            result = ImageDavivarizer(image, paper.A, paper.B, L, S) == 0 ? 0 : 204;
        }
    }
    if (result != 0) return result;
    // This has to precede PresettaSetup, which reads the names from the image and not from its
    // arguments.
    image->put_SourceFileName(qel::Bstr(name).get());
    image->put_SourceFileDirectory(qel::Bstr(directory).get());
    WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] オートセットアップ処理実行[%d]",
             folderNo);
    const int setup = PresettaSetup(image, folder.ColorType, printerName);
    // The result 4 gets a message code of its own, so that a size problem can be told from other
    // set-up failures.
    if (setup == 4) {
        WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] オートセットアップサイズエラー[%d]",
                 setup);
        return 205;
    }
    if (setup != 0) {
        WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] オートセットアップ処理失敗[%d]",
                 setup);
        return 204;
    }
    WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] End. return %d.", 0);
    return 0;
}

// Writes the settings in use to the debug log and changes none of them.
void CPMMainCore::DumpSettings() {
    const CPMSetting* s = GetSetting();
    LogFileBase* log = m_pDebugLog;
    WriteLog(log, "[----------------- 環境設定値 -----------------]");
    WriteLog(log, " ---------- プリンタ情報-----------");
    WriteLog(log, " 選択されているプリンタ名 : %s", s->CurrentPrinter.c_str());
    WriteLog(log, " 選択されている用紙サイズ : %s", s->CurrentPaperSize.c_str());
    WriteLog(log, " 登録プリンタ数           : %d", int(s->printers.size()));
    for (size_t i = 0; i < s->printers.size(); ++i)
        WriteLog(log, " 登録プリンタ名(%d)        : %s", int(i + 1), s->printers[i].name.c_str());
    for (const PrinterSetting& p : s->printers) {
        WriteLog(log, " ----- %s -----", p.name.c_str());
        WriteLog(log, " 3Dテーブルファイル名     : %s", p.LutName.c_str());
        WriteLog(log, " 最小副走査方向長         : %d", p.PaperSizeMin);
        WriteLog(log, " 用紙サイズ数             : %d", int(p.paperSizes.size()));
        for (const PaperSizeSetting& z : p.paperSizes) {
            WriteLog(log, " --- %s ---", z.name.c_str());
            WriteLog(log, " 主走査方向サイズ : %d   副走査方向サイズ : %d", z.width, z.height);
            WriteLog(log, " 主走査方向オーバーラップ : %d", z.overlapMain);
            WriteLog(log, " 副走査方向オーバーラップ : %d", z.overlapSub);
        }
    }
    WriteLog(log, " ---------- 自動復旧情報-----------");
    WriteLog(log, " 自動復旧フラグ                     : %d", s->EnableAutoReset);
    // The timer is held in milliseconds and shown in whole seconds, so 1500 appears as 1.
    WriteLog(log, " 自動復旧監視間隔（ｓ）             : %d", s->AutoResetTimer / 1000);
    WriteLog(log, " ---------- スプール情報-----------");
    WriteLog(log, " sRGB色空間名称                     : %s", s->colorNames[0].c_str());
    WriteLog(log, " DSC色空間名称                      : %s", s->colorNames[1].c_str());
    WriteLog(log, " DSC自動補正なし名称                : %s", s->colorNames[2].c_str());
    WriteLog(log, " フォルダ監視間隔(ms)               : %d", s->FolderCheckTime);
    WriteLog(log, " スプールファイル監視間隔(ms)       : %d", s->SpoolCheckTime);
    WriteLog(log, " 受付履歴保存期間(日)               : %d", s->HistoryLife);
    WriteLog(log, " 受付履歴の保存期間チェック間隔(分) : %d", s->HistoryLifeCheck);
    for (size_t i = 0; i < s->extensions.size(); ++i)
        WriteLog(log, " 処理対象画像拡張子(%d)              : %s", int(i + 1),
                 s->extensions[i].c_str());
    // The two limits are not part of the settings object; they are read from the registry at the
    // moment of the dump.
    WriteLog(log, " 監視間隔設定可能ﾍ囲の上限         : %d",
             int(ReadRegNumber("SpoolInfo", "CheckRange_Max")));
    WriteLog(log, " 監視間隔設定可能ﾍ囲の下限         : %d",
             int(ReadRegNumber("SpoolInfo", "CheckRange_Min")));
    WriteLog(log, " Logファイルの保存期間(日) : %d", s->LifeTimeDate);
    // Folders are counted from 1 in the log, as in FolderNo, while the array starts at 0.
    for (int n = 1; n <= kFolderCount; ++n) {
        const PrintFolderSetting& f = s->folders[size_t(n - 1)];
        WriteLog(log, " -------------監視フォルダ(%d)-------------", n);
        WriteLog(log, " 色空間名番号     : %d", f.ColorType);
        WriteLog(log, " 有効／無効フラグ : %d", f.CheckEnable);
        WriteLog(log, " フォルダパス     : %s", f.Folder.c_str());
        // Only the printer ids switched on for the folder get a line, so a folder without any
        // shows none.
        for (int id = 0; id < kPrinterIdCount; ++id)
            if (f.UsePrinterID[size_t(id)]) WriteLog(log, " 使用プリンター : PrinterId = %d", id);
    }
    WriteLog(log, "[--------------------- 以上--------------------]");
}

}  // namespace pressdeck
