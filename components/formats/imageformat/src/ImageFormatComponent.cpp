/*
 * Gives the image format components their common body: opening and closing files, running reads
 * and writes as operations, and turning failures into error records, with the format's own work
 * behind calls such as Probe, DecodeImage and EncodeImage. A read goes from open through readImage
 * to ReadWork, which decodes a block, may scale it with ResizeImage and hands it to the caller's
 * image object. A write goes into a temporary file beside the target, and close renames it only
 * when m_written says that a picture was finished. m_stream, m_mode and m_tempPath carry the state
 * between open and close.
 */
#include "zop/ImageFormatComponent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "qel/com/alloc.h"
#include "qel/com/bstr.h"
#include "qel/com/com.h"

namespace {

struct LibText {
    LONG code;
    const char* text;
};
// The library's texts, as the error records carry them.
constexpr LibText kLibTexts[] = {
    {1000, "引数が正しくありません。"},
    {1001, "規定ｼｰｹﾝｽが守られていません。"},
    {1002, "ﾒﾓﾘｰの確保に失敗しました。"},
    {1003, "ｻﾎﾟｰﾄ範囲外のﾃﾞｰﾀ、ﾌｫｰﾏｯﾄです。"},
    {1004, "分母０などの数学的に正しくない値が渡されました。"},
    {1007, "ｻﾑﾈｲﾙｻｲｽﾞｴﾗｰです。"},
    {1100, "Exif画像ﾌｫｰﾏｯﾄではありません。"},
    {1101, "処理対象外のExif画像ﾊﾞｰｼﾞｮﾝです。"},
    {1102, "Jpeg画像ﾌｧｲﾙﾌｫｰﾏｯﾄである。"},
    {1103, "Tiff画像ﾌｧｲﾙﾌｫｰﾏｯﾄである。"},
    {1200, "Tiffﾌｫｰﾏｯﾄではない。"},
    {1201, "扱えない形式のｻﾌﾞﾌｧｲﾙである。"},
    {1202, "ｻﾌﾞﾌｧｲﾙ内のﾃﾞｰﾀに異常があります。"},
    {1204, "指定ﾀｸﾞは既に登録されています。"},
    {1205, "未定義のﾌｨｰﾙﾄﾞﾀｲﾌﾟです。"},
    {1206, "ﾌｨｰﾙﾄﾞｶｳﾝﾄが異常です。"},
    {1300, "JPEGﾌｫｰﾏｯﾄではありません。"},
    {1301, "JIFﾏｰｶｰの設定値が正しくありません。"},
    {1302, "ｴﾝﾄﾛﾋﾟｰ符号化ﾃﾞｰﾀが異常です。"},
    {1303, "ﾊﾌﾏﾝﾃｰﾌﾞﾙｴﾗｰです。"},
    {1304, "ﾘｽﾀｰﾄﾏｰｶｰｴﾗｰです。"},
};
// Serves codes with no row above, such as 1203, which falls in a gap of the table.
constexpr const char* kUnknownText = "定義外のｴﾗｰです。";
constexpr const char* kFileOpenText = "指定ファイルのオープンに失敗しました。";

// A name beside the target that no other write uses: the target's folder, a dot, its name, and
// this process's id with a counter.
std::string temporaryName(const std::string& target) {
    // The process id keeps two processes apart and the counter two outputs of one process. Staying
    // in the target's folder keeps the later rename within one file system. For /a/b.jpg, process
    // 1234 and count 0 the name is /a/.b.jpg.1234.0.part.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path p(target);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.part", static_cast<long>(getpid()),
                  counter.fetch_add(1));
    return (p.parent_path() / ("." + p.filename().string() + suffix)).string();
}

bool isFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// ReadWork and ResizeImage find the pixels at 40 + 4 * entries: an 8-bit block with biClrUsed 0
// has 256 entries, so its pixels start at 1064. Above 8 bits biClrUsed is ignored.
uint32_t colourEntries(const BITMAPINFOHEADER& h) {
    if (h.biBitCount > 8) return 0;
    if (h.biClrUsed != 0) return h.biClrUsed;
    return 1u << h.biBitCount;
}

// The format library's progress reaches the operation that runs on the calling thread.
int progressHook(uint32_t done, uint32_t total) {
    return ZOPProgressCallback(long(done), long(total));
}

}  // namespace

// The code goes in and out: one without a row is replaced by ZOP_ERR_LIB_UNKNOWN, so that the
// recorded code matches the returned text. Callers therefore pass a copy.
const char* ZOPLibErrorText(LONG& code) {
    for (const LibText& t : kLibTexts)
        if (t.code == code) return t.text;
    code = ZOP_ERR_LIB_UNKNOWN;
    return kUnknownText;
}

// Size of a packed block: header, colour table and padded rows. It returns 0 for sides, depths or
// tables out of range and for totals beyond 32 bits, so 0 always means refused.
uint64_t ZOPBlockSize(int64_t width, int64_t height, int bits, uint32_t entries) {
    if (width <= 0 || height <= 0 || width > kZOPMaxImageSide || height > kZOPMaxImageSide)
        return 0;
    if (bits <= 0 || bits > 32 || entries > 256) return 0;
    // Rounds each row up to whole 32-bit units: 101 pixels of 24 bits are 2424 bits, (2424 + 31)
    // >> 3 is 306, and clearing the two low bits leaves 304 for the 303 bytes needed.
    const uint64_t stride = ((uint64_t(width) * uint64_t(bits) + 31) >> 3) & ~uint64_t{3};
    const uint64_t total = 40 + 4 * uint64_t(entries) + stride * uint64_t(height);
    return total <= 0xFFFFFFFFu ? total : 0;
}

// Copies a 24- or 32-bit picture into one new packed 24-bit block, keeping the row order and
// dropping the fourth byte of 32-bit pixels. The caller must free it with CoTaskMemFree. Null
// input, another depth, a refused size and a failed allocation all give null.
BYTE* ZOPPackedDIB24(const BITMAPINFOHEADER* header, const BYTE* bits) {
    if (!header || !bits || (header->biBitCount != 24 && header->biBitCount != 32)) return nullptr;
    const uint64_t size = ZOPBlockSize(header->biWidth, header->biHeight, 24, 0);
    if (size == 0) return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!block) return nullptr;
    BITMAPINFOHEADER out{};
    out.biSize = 40;
    out.biWidth = header->biWidth;
    out.biHeight = header->biHeight;
    out.biPlanes = 1;
    out.biBitCount = 24;
    std::memcpy(block, &out, sizeof out);
    const size_t width = size_t(header->biWidth), height = size_t(header->biHeight);
    const size_t from = size_t(ZOPStride(header->biWidth, header->biBitCount));
    const size_t to = size_t(ZOPStride(header->biWidth, 24));
    for (size_t y = 0; y < height; ++y) {
        const BYTE* s = bits + y * from;
        BYTE* d = block + 40 + y * to;
        if (header->biBitCount == 24) {
            std::memcpy(d, s, width * 3);
        } else {
            for (size_t x = 0; x < width; ++x, s += 4, d += 3)
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
        std::memset(block + 40 + y * to + width * 3, 0, to - width * 3);
    }
    return block;
}

void ZOPBlockFree::operator()(BYTE* block) const {
    CoTaskMemFree(block);
}

ZOPBlock CZOPImageFormatBase::NewBlock(uint64_t size) {
    // A size of 0 is ZOPBlockSize's refusal and is reported like a failed allocation. The SIZE_MAX
    // test matters where size_t is narrower than 64 bits and would cut the size.
    ZOPBlock block(size != 0 && size <= SIZE_MAX ? static_cast<BYTE*>(CoTaskMemAlloc(size))
                                                 : nullptr);
    if (!block) SetErrInfo(ZOP_ERR_NO_MEMORY, 0, nullptr, 1);
    return block;
}

ZOPBlock CZOPImageFormatBase::PackForWriter(const BITMAPINFOHEADER* header, const BYTE* bits) {
    // The depth is tested here because ZOPPackedDIB24 answers every failure with the same null;
    // this way an unsupported depth gets its own code. The header must not be null.
    if (header->biBitCount != 24 && header->biBitCount != 32) {
        SetErrInfo(ZOP_ERR_UNSUPPORTED, 0, nullptr, 1);
        return nullptr;
    }
    ZOPBlock packed(ZOPPackedDIB24(header, bits));
    if (!packed) SetErrInfo(ZOP_ERR_NO_MEMORY, 0, nullptr, 1);
    return packed;
}

HRESULT CZOPImageFormatBase::CoderOpened(zopfmt::ZopResult result, SHORT mode) {
    if (result != zopfmt::kOk) {
        SetLibErr(ZOP_ERR_OPEN, result);
        return E_FAIL;
    }
    m_mode = mode;
    return S_OK;
}

CZOPImageFormatBase::CZOPImageFormatBase(const ZOPFormatDescription& description)
    : CZOPEventComponent(description.info), m_description(description) {}

HRESULT CZOPImageFormatBase::FinalConstruct() {
    zopfmt::Clear_ExifParam(&m_exif);
    zopfmt::setProgressHook(&progressHook);
    if (!CreateFaultdesk()) return E_FAIL;
    const DWORD context = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
    if (FAILED(CoCreateInstance(CLSID_ZOPDavivarizerImage, nullptr, context,
                                IID_IZOPDavivarizerImage, m_davivarizer.out())) ||
        FAILED(CoCreateInstance(CLSID_ZOPImage, nullptr, context, IID_IZOPImage, m_work1.out())) ||
        FAILED(CoCreateInstance(CLSID_ZOPImage, nullptr, context, IID_IZOPImage, m_work2.out()))) {
        SetErrInfo(ZOP_ERR_CREATE_COMPONENT, 0, nullptr, 1);
        return E_FAIL;
    }
    return S_OK;
}

void CZOPImageFormatBase::FinalRelease() {
    // Comes first because an output may still have to be given its name or deleted, and that can
    // set an error record; the base class is released last.
    close();
    m_work2.reset();
    m_work1.reset();
    m_davivarizer.reset();
    CZOPEventComponent::FinalRelease();
}

void CZOPImageFormatBase::SetLibErr(LONG code, zopfmt::ZopResult library, SHORT levelHint) {
    LONG ex = library;
    const char* text = ZOPLibErrorText(ex);
    SetErrInfo(code, ex, text, levelHint);
}

bool CZOPImageFormatBase::OpenInput(const std::string& path, bool withLibraryCode) {
    m_path = path;
    m_stream = std::make_unique<zopfmt::FileStream>();
    // A folder is no file to read (the C library would open it and fail at the first read).
    zopfmt::ZopResult r =
        isFolder(path) ? zopfmt::FileStream::kFileFailure : m_stream->open(path.c_str(), "rb");
    if (r == zopfmt::kOk) return true;
    // A stream left here would make the next open() answer that a file is already open.
    m_stream.reset();
    if (withLibraryCode)
        SetLibErr(ZOP_ERR_FILE_OPEN, r);
    else
        SetErrInfo(ZOP_ERR_FILE_OPEN, 0, nullptr, 1);
    return false;
}

// Puts back the state of nothing open. m_path and m_exif are left alone, so GetDateTime and the
// flash and brightness getters still answer after close().
void CZOPImageFormatBase::Clear() {
    m_stream.reset();
    m_mode = 0;
    m_processID = 0;
    m_imageWidth = m_imageLength = m_thumbnailWidth = m_thumbnailLength = 0;
}

HRESULT CZOPImageFormatBase::EmptyText(BSTR* pVal) {
    return NewText("", pVal);
}

HRESULT CZOPImageFormatBase::NewText(const char* text, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = qel::bstrFromUtf8(text ? text : "");
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

// --- IZOPImageFormat ---

HRESULT CZOPImageFormatBase::getFormatType(ULONG* pFormatType) {
    if (!pFormatType) return E_POINTER;
    *pFormatType = m_description.formatType;
    return S_OK;
}

HRESULT CZOPImageFormatBase::get_MenuText(BSTR* pVal) {
    return NewText(m_description.menuText, pVal);
}

HRESULT CZOPImageFormatBase::get_DefaultExt(BSTR* pVal) {
    return NewText(m_description.defaultExt, pVal);
}

HRESULT CZOPImageFormatBase::isEnableImageFile(BSTR imageFileName, SHORT* pStatus) {
    if (!pStatus) return E_POINTER;
    *pStatus = 0;
    const std::string path = qel::utf8FromBstr(imageFileName);
    zopfmt::FileStream stream;
    zopfmt::ZopResult r =
        isFolder(path) ? zopfmt::FileStream::kFileFailure : stream.open(path.c_str(), "rb");
    if (r != zopfmt::kOk) {
        // Filled here without the error-message component: the probe reports the file itself.
        LONG ex = r;
        const char* text = ZOPLibErrorText(ex);
        if (!ReportsLibraryCodes()) ex = 0, text = "";
        SetErrRecord(ZOP_CATEGORY_FORMAT, ZOP_ERR_LEVEL_FILE, ZOP_ERR_FILE_OPEN, kFileOpenText, ex,
                     text);
        return E_FAIL;
    }
    *pStatus = Probe(stream) ? 1 : 0;
    stream.close();
    return S_OK;
}

HRESULT CZOPImageFormatBase::open(BSTR imageFileName, BSTR mode) {
    const std::string m = qel::utf8FromBstr(mode);
    if (m.empty() || (m[0] != 'R' && m[0] != 'W')) {
        SetErrInfo(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 2), 0, nullptr, 2);
        return E_FAIL;
    }
    if (Reading() || Writing() || m_stream) {
        SetErrInfo(AlreadyOpenError(), 0, nullptr, 1);
        return E_FAIL;
    }
    const std::string path = qel::utf8FromBstr(imageFileName);
    if (m[0] == 'R') return ReaderOpen(path);

    // Only writing goes on from here. The target itself is not touched before close(), so an
    // existing file of that name survives a failed write.
    m_path = path;
    m_written = false;
    const std::string temp = temporaryName(path);
    m_stream = std::make_unique<zopfmt::FileStream>();
    // "x": the temporary name is created here or the open fails; nothing that exists is reused.
    zopfmt::ZopResult r = m_stream->open(temp.c_str(), "w+bx");
    if (r != zopfmt::kOk) {
        m_stream.reset();
        if (ReportsLibraryCodes())
            SetLibErr(ZOP_ERR_FILE_OPEN, r);
        else
            SetErrInfo(ZOP_ERR_FILE_OPEN, 0, nullptr, 1);
        return E_FAIL;
    }
    m_tempPath = temp;
    if (FAILED(WriterOpen())) {
        // The stream is closed before its file is removed, and the path is emptied so that a later
        // close() does not deal with it again.
        m_stream->close();
        std::remove(m_tempPath.c_str());
        m_tempPath.clear();
        Clear();
        return E_FAIL;
    }
    return S_OK;
}

// Ends reading or writing and settles the temporary file. A read has none and skips that part. A
// write without a picture is deleted and still returns S_OK. A written picture that cannot be
// finished or renamed is deleted too, but with ZOP_ERR_WRITE and E_FAIL.
HRESULT CZOPImageFormatBase::close() {
    bool complete = true;
    if (Reading() || Writing()) complete = CloseCoder();
    // The stream is closed before the rename, so a failed last flush is known before the file gets
    // its name.
    if (m_stream && m_stream->close() != zopfmt::kOk) complete = false;
    HRESULT hr = S_OK;
    if (!m_tempPath.empty()) {
        // The tests run left to right, so rename is tried only for a complete picture; it replaces
        // an existing file of that name in one step.
        if (m_written && complete && std::rename(m_tempPath.c_str(), m_path.c_str()) == 0) {
            // The file now stands under its name.
        } else {
            std::remove(m_tempPath.c_str());
            if (m_written) {
                // The picture was written but cannot be finished or given its name.
                SetErrInfo(ZOP_ERR_WRITE, 0, nullptr, 1);
                hr = E_FAIL;
            }
        }
        m_tempPath.clear();
    }
    m_written = false;
    Clear();
    return hr;
}

HRESULT CZOPImageFormatBase::StartOperation(LONG enableProcess, LONG* pProcessID,
                                            CZOPOperation::Work work) {
    LONG local = pProcessID ? *pProcessID : 0;
    HRESULT hr = CZOPOperation::Start(static_cast<IZOPEvent*>(this), *this, enableProcess, &local,
                                      std::move(work));
    if (pProcessID) *pProcessID = local;
    // A failed threaded start leaves m_processID as it was, while a call with enableProcess 0
    // stores the id even when its work failed.
    if (SUCCEEDED(hr) || enableProcess == 0) m_processID = local;
    return hr;
}

HRESULT CZOPImageFormatBase::readImage(IUnknown* pUnknown, LONG width, LONG length,
                                       LONG enableProcess, LONG* pProcessID) {
    if (!Reading()) {
        SetErrInfo(ZOP_ERR_NOT_READY, 0, nullptr, 1);
        return E_FAIL;
    }
    BeginRead();
    HRESULT hr =
        StartOperation(enableProcess, pProcessID, [this, pUnknown, width, length](CZOPOperation&) {
            const BOOL done = ReadWork(pUnknown, width, length, false);
            EndRead();
            return done;
        });
    // A threaded read may still be running at this point and ends in its own work, so only a
    // synchronous read or a failed start is ended here. A synchronous read has by then called
    // EndRead in its work, so EndRead must accept a second call.
    if (enableProcess == 0 || FAILED(hr)) EndRead();
    return hr;
}

HRESULT CZOPImageFormatBase::readThumbnail(IUnknown* pUnknown, LONG enableProcess,
                                           LONG* pProcessID) {
    // A format without thumbnails of its own gives the full picture; 0 x 0 asks for no scaling,
    // and the Exif record is passed on as in a full read.
    if (!OwnThumbnail()) return readImage(pUnknown, 0, 0, enableProcess, pProcessID);
    if (!Reading()) {
        SetErrInfo(ZOP_ERR_NOT_READY, 0, nullptr, 1);
        return E_FAIL;
    }
    return StartOperation(enableProcess, pProcessID, [this, pUnknown](CZOPOperation&) {
        return ReadWork(pUnknown, 0, 0, true);
    });
}

HRESULT CZOPImageFormatBase::writeImage(IUnknown* pUnknown, LONG enableProcess, LONG* pProcessID) {
    if (!Writing()) {
        SetErrInfo(ZOP_ERR_NOT_READY, 0, nullptr, 1);
        return E_FAIL;
    }
    // A second write must not inherit the success of the first: if it fails, the file has to be
    // deleted.
    m_written = false;
    return StartOperation(enableProcess, pProcessID,
                          [this, pUnknown](CZOPOperation&) { return WriteWork(pUnknown); });
}

void CZOPImageFormatBase::PutExifRecord(IZOPImage* image) {
    // Prefers the interface that takes the whole record; an image object without it receives just
    // the flash and the two parts of the brightness value.
    qel::ComPtr<IZOPImageExif22> exif22;
    if (SUCCEEDED(image->QueryInterface(IID_IZOPImageExif22, exif22.out())) && exif22) {
        exif22->put_ExifParam(&m_exif);
        return;
    }
    image->put_Flash(static_cast<SHORT>(m_exif.Flash));
    image->put_BrightnessValueChild(m_exif.BrightnessValueNumerator);
    image->put_BrightnessValueMother(m_exif.BrightnessValueDenominator);
}

// Body of both reads. The decoded block belongs to this method until Attach succeeds, and a failed
// scaling or Attach frees it here; afterwards the image object owns it. When a decoder fails,
// nothing is freed or reported here, so the decoder must have done both.
BOOL CZOPImageFormatBase::ReadWork(IUnknown* unknown, LONG width, LONG length, bool thumbnail) {
    const LONG readError = thumbnail ? ZOPErrorCode(ZOP_ERR_READ, 1) : ZOP_ERR_READ;
    qel::ComPtr<IZOPImage> image;
    BITMAPINFOHEADER* probe = nullptr;
    if (!unknown || FAILED(unknown->QueryInterface(IID_IZOPImage, image.out())) || !image ||
        (ProbesImage() && FAILED(image->GetBitmapInfo(&probe)))) {
        SetErrInfo(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 0, nullptr, 2);
        return FALSE;
    }
    BYTE* block = nullptr;
    size_t headerPart = 40;
    if (!(thumbnail ? DecodeThumbnail(&block, &headerPart) : DecodeImage(&block, &headerPart)))
        return FALSE;
    if (width > 0 && length > 0) {
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(block);
        BYTE* result = nullptr;
        const BOOL resized = ResizeImage(block, h->biWidth, h->biHeight, &result, width, length);
        CoTaskMemFree(block);
        if (!resized) {
            SetErrInfo(readError, 0, nullptr, 1);
            return FALSE;
        }
        block = result;
        // Scaling made a new block, so the decoder's pixel offset no longer holds and is worked
        // out from the new header: 40 at 24 bits, 104 at 4 bits with 16 entries.
        headerPart = 40 + 4 * size_t(colourEntries(*reinterpret_cast<BITMAPINFOHEADER*>(block)));
    }
    if (FAILED(image->Attach(reinterpret_cast<BITMAPINFOHEADER*>(block), block + headerPart))) {
        CoTaskMemFree(block);
        SetErrInfo(readError, 0, nullptr, 1);
        return FALSE;
    }
    // Must follow Attach, since taking a new block can clear an image object's metadata, as the
    // test canvas does. A format's own thumbnail leaves m_exif untouched.
    if (!thumbnail || !OwnThumbnail()) {
        zopfmt::Clear_ExifParam(&m_exif);
        ReadExifRecord(m_exif);
        PutExifRecord(image.get());
    }
    FinalProgress();
    return TRUE;
}

void CZOPImageFormatBase::FinalProgress() {
    if (!ReportsFinalProgress()) return;
    if (CZOPOperation* op = CZOPOperation::Current())
        if (op->Events()) op->Events()->OnProcess(op->ProcessID(), 100);
}

// With m_written false, close() deletes the temporary file and sets no write error over the one
// already recorded. The component is closed afterwards, so another write needs a new open().
void CZOPImageFormatBase::DiscardOutput() {
    m_written = false;
    close();
}

BOOL CZOPImageFormatBase::WriteWork(IUnknown* unknown) {
    // Tested again because this may run on another thread, some time after writeImage made its own
    // test.
    if (!Writing() || !m_stream) {
        SetErrInfo(ZOP_ERR_WRITE, 0, nullptr, 1);
        return FALSE;
    }
    qel::ComPtr<IZOPImage> image;
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    if (!unknown || FAILED(unknown->QueryInterface(IID_IZOPImage, image.out())) || !image ||
        FAILED(image->GetBitmapInfo(&header)) || FAILED(image->GetImageBits(&bits)) || !header ||
        !bits) {
        SetErrInfo(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 0, nullptr, 2);
        DiscardOutput();
        return FALSE;
    }
    if (!EncodeImage(image.get(), header, bits)) {
        DiscardOutput();
        return FALSE;
    }
    m_written = true;
    FinalProgress();
    return TRUE;
}

// Scales the largest centred part of the source that has the target's proportions, so the edges
// are cut and nothing is distorted. For 640 x 480 to 100 x 100, r is 1, cropLength 640 is held to
// 480, cropWidth is 480, and the part starts at x 80, y 0. The caller keeps the source block and
// also owns the new one. The division needs a positive length, and ReadWork passes only positive
// sides.
BOOL CZOPImageFormatBase::ResizeImage(BYTE* block, LONG srcWidth, LONG srcLength, BYTE** result,
                                      LONG width, LONG length) {
    if (!m_work1 || !m_work2 || !m_davivarizer || !block || !result) return FALSE;
    if (srcWidth < 0 || srcLength < 0 || width < 0 || length < 0) return FALSE;
    *result = nullptr;
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block);
    // The pixels are expected straight after the colour table, so a decoder's block must be packed
    // that way to be scaled.
    if (FAILED(m_work1->Attach(header, block + 40 + 4 * size_t(colourEntries(*header)))))
        return FALSE;
    const float r = static_cast<float>(width) / static_cast<float>(length);
    float cropLength = static_cast<float>(srcWidth) / r;
    if (cropLength > static_cast<float>(srcLength)) cropLength = static_cast<float>(srcLength);
    const float cropWidth = r * cropLength;
    const LONG srcX = static_cast<LONG>((static_cast<float>(srcWidth) - cropWidth) * 0.5f);
    const LONG srcY = static_cast<LONG>((static_cast<float>(srcLength) - cropLength) * 0.5f);
    const LONG srcDX = static_cast<LONG>(cropWidth), srcDY = static_cast<LONG>(cropLength);
    m_work2->Destroy();
    LONG processID = 0;
    HRESULT hr = ScalesByKernel()
                     ? m_davivarizer->ScaleInterpolationEx(width, srcDX, length, srcDY, srcX, srcY,
                                                           srcDX, srcDY, m_work1.get(),
                                                           m_work2.get(), 0, &processID)
                     : m_davivarizer->ScaleEx(srcX, srcY, srcDX, srcDY, width, length,
                                              m_work1.get(), m_work2.get(), 0, &processID);
    // The pointer is fetched before Detach makes the work image forget it. Both Detach calls come
    // before the failure test, so that no path leaves the caller's block in a work image.
    BITMAPINFOHEADER* scaled = nullptr;
    m_work2->GetBitmapInfo(&scaled);
    m_work1->Detach();  // the block stays the caller's
    m_work2->Detach();  // the new block becomes the caller's
    if (FAILED(hr) || !scaled) {
        CoTaskMemFree(scaled);
        return FALSE;
    }
    *result = reinterpret_cast<BYTE*>(scaled);
    return TRUE;
}

// --- Properties ---

namespace {
HRESULT give(LONG value, LONG* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}
}  // namespace

HRESULT CZOPImageFormatBase::get_ImageWidth(LONG* pVal) {
    return give(Reading() ? m_imageWidth : 0, pVal);
}
HRESULT CZOPImageFormatBase::get_ImageLength(LONG* pVal) {
    return give(Reading() ? m_imageLength : 0, pVal);
}
HRESULT CZOPImageFormatBase::get_ThumbnailWidth(LONG* pVal) {
    return give(Reading() ? m_thumbnailWidth : 0, pVal);
}
HRESULT CZOPImageFormatBase::get_ThumbnailLength(LONG* pVal) {
    return give(Reading() ? m_thumbnailLength : 0, pVal);
}

HRESULT CZOPImageFormatBase::GetDateTime(LONG* year, LONG* month, LONG* day, LONG* hour,
                                         LONG* minute, LONG* second) {
    if (!year || !month || !day || !hour || !minute || !second) return E_POINTER;
    *year = *month = *day = *hour = *minute = *second = 0;
    struct stat st {};
    // Zeros with S_OK mean that no time is known. A new file still being written gives them too,
    // unless an older file already has its name.
    if (m_path.empty() || ::stat(m_path.c_str(), &st) != 0) return S_OK;
    std::tm local{};
    if (!localtime_r(&st.st_mtime, &local)) return S_OK;
    *year = local.tm_year + 1900;
    *month = local.tm_mon + 1;
    *day = local.tm_mday;
    *hour = local.tm_hour;
    *minute = local.tm_min;
    *second = local.tm_sec;
    return S_OK;
}

// The casts here and in put_Flash keep the 16 bits, so a stored 65535 reads as -1. Null gives
// E_FAIL here, not the E_POINTER of the size getters.
HRESULT CZOPImageFormatBase::get_Flash(SHORT* pVal) {
    if (!pVal) return E_FAIL;
    *pVal = static_cast<SHORT>(m_exif.Flash);
    return S_OK;
}
// A value put here lasts until the next full read, which clears m_exif before filling it.
HRESULT CZOPImageFormatBase::put_Flash(SHORT newVal) {
    m_exif.Flash = static_cast<uint16_t>(newVal);
    return S_OK;
}
HRESULT CZOPImageFormatBase::get_BrightnessValueChild(LONG* pVal) {
    if (!pVal) return E_FAIL;
    *pVal = m_exif.BrightnessValueNumerator;
    return S_OK;
}
HRESULT CZOPImageFormatBase::put_BrightnessValueChild(LONG newVal) {
    m_exif.BrightnessValueNumerator = newVal;
    return S_OK;
}
HRESULT CZOPImageFormatBase::get_BrightnessValueMother(LONG* pVal) {
    if (!pVal) return E_FAIL;
    *pVal = m_exif.BrightnessValueDenominator;
    return S_OK;
}
HRESULT CZOPImageFormatBase::put_BrightnessValueMother(LONG newVal) {
    m_exif.BrightnessValueDenominator = newVal;
    return S_OK;
}
