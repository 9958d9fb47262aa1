/*
 * Drives the main window, where images are registered, test prints run and the finished tone data
 * is saved. Image rows live both in the list control and in m_images, and SetImageEntry changes
 * the two together. RunTestPrint hands images and settings to a worker thread, whose progress
 * returns as window messages that onProgress unpacks into the same rows. EnableCommands switches
 * the buttons as a set, while m_lutMade, kept by OnLutMade and OnLutChanged, decides whether
 * printing with the LUT is possible.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "curveimage/image_file.h"
#include "curvewright/dialogs.h"
#include "curvewright/gui.h"
#include "curvewright/strings.h"
#include "qel/ui/file_dialog.h"
#include "qel/ui/folder_browser.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"

namespace curvewright {

namespace {

// The dialog's own message: the test-print thread ended (posted by that thread).
constexpr UINT WM_CURVE_THREAD_ENDED = WM_APP + 310;

// EnableCommands' bits.
constexpr unsigned kAcceptDrops = 1u << 8;
constexpr unsigned kBrowseBit = 1u << 4;
constexpr unsigned kDeleteBit = 1u << 3;
constexpr unsigned kPrintBits = 1u << 2;
constexpr unsigned kStopBit = 1u << 1;
constexpr unsigned kCancelBit = 1u << 0;
// Sums of the bits above: 273 is 256 + 16 + 1 (drops, browse, cancel), 277 adds 4 for printing and
// 285 adds 8 for delete. While printing, 2 leaves only the stop button.
constexpr unsigned kNoImages = 273, kImages = 277, kImageSelected = 285, kPrinting = 2;

// Both letter cases are listed because file names may be matched case-sensitively.
constexpr const char* kImageFilter = "Image file (*.bmp; *.jpg)|*.JPG;*.jpg;*.BMP;*.bmp||";

std::string fileTitle(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The field may be filled to its end without a terminator, so strnlen limits the read to its size.
std::string serialOf(const VqpPrinterInfo& info) {
    return std::string(info.serialNumber, strnlen(info.serialNumber, sizeof info.serialNumber));
}

}  // namespace

CCurveMainDlg::CCurveMainDlg(qel::ui::Dialog* owner)
    : Dialog(MainDialogTemplate(), owner), m_correctionDlg(this), m_panel(*this) {}

// The print thread goes first because its end callback, set in RunTestPrint, points back to this
// dialog.
CCurveMainDlg::~CCurveMainDlg() {
    m_thread.reset();
    if (m_panel.exists()) m_panel.DestroyWindow();
    if (m_correctionDlg.exists()) m_correctionDlg.DestroyWindow();
}

qel::ui::ListCtrl& CCurveMainDlg::list() {
    return *GetListCtrl(ids::kImageList);
}

// Gives the first selected row, or -1 when nothing is selected.
int CCurveMainDlg::selectedRow() {
    const auto rows = list().GetSelectedRows();
    return rows.empty() ? -1 : rows.front();
}

// Sets every listed control on each call, so a bit left out disables its button. Save LUT is not
// among them: OnLutMade and OnLutChanged control it.
void CCurveMainDlg::EnableCommands(unsigned flags) {
    DragAcceptFiles(flags & kAcceptDrops);
    GetDlgItem(ids::kBrowse)->EnableWindow(flags & kBrowseBit);
    GetDlgItem(ids::kDelete)->EnableWindow(flags & kDeleteBit);
    GetDlgItem(ids::kPrintWithoutLut)->EnableWindow(flags & kPrintBits);
    // Needs a made LUT as well as the print bit, so a call with kImages cannot enable it too
    // early.
    GetDlgItem(ids::kPrintWithLut)->EnableWindow((flags & kPrintBits) && m_lutMade);
    GetDlgItem(ids::kStopPrinting)->EnableWindow(flags & kStopBit);
    GetDlgItem(IDCANCEL)->EnableWindow(flags & kCancelBit);
}

// An empty path, a zero width or height and status 255 each mean "keep the stored value", so a
// caller can update just part of a row. With append the index may equal m_count, and the count
// grows; with remove the count shrinks.
bool CCurveMainDlg::SetImageEntry(int index, ImageEntry entry, bool append, bool remove) {
    if (index < 0 || index >= kMaxImages || (!append && index >= m_count)) return false;
    qel::ui::ListCtrl& l = list();
    if (remove) {
        l.DeleteItem(index);
    } else {
        if (index >= l.GetItemCount()) {
            // The first row makes printing possible, so the commands change from kNoImages to
            // kImages here.
            if (index == 0) EnableCommands(kImages);
            l.InsertItem(index, std::to_string(index + 1));
            l.SetItemData(index, 0);
        }
        if (entry.path[0]) l.SetItemText(index, 1, fileTitle(entry.path));
        if (entry.width && entry.height)
            l.SetItemText(index, 2,
                          std::to_string(entry.width) + " * " + std::to_string(entry.height));
        // Status 0 blanks the progress column. Otherwise 2 printed of 5 shows "2 / 5", and when
        // both counts are zero the old text stays.
        if (entry.status == 0)
            l.SetItemText(index, 3, "");
        else if (entry.printed || entry.total)
            l.SetItemText(index, 3,
                          std::to_string(entry.printed) + " / " + std::to_string(entry.total));
    }
    ImageEntry& stored = m_images[size_t(index)];
    if (entry.path[0]) std::memcpy(stored.path, entry.path, sizeof stored.path);
    if (entry.width && entry.height) {
        stored.width = entry.width;
        stored.height = entry.height;
    }
    // A Complete entry changes the stored status but leaves the stored counts as they were.
    if (entry.status != uint8_t(PrintProgressCode::Complete)) {
        stored.printed = entry.printed;
        stored.total = entry.total;
    }
    if (entry.status != 255) stored.status = entry.status;
    if (append) ++m_count;
    // The slot itself is not wiped. Slots from m_count upwards may hold old data, which
    // GetImageEntry refuses to return.
    if (remove) --m_count;
    return true;
}

bool CCurveMainDlg::GetImageEntry(int index, ImageEntry* out) const {
    if (index < 0 || index >= kMaxImages || index >= m_count) return false;
    *out = m_images[size_t(index)];
    return true;
}

bool CCurveMainDlg::AddImageFile(int index, const std::string& path, bool append) {
    BITMAPINFOHEADER header{};
    DWORD code = 0;
    {
        // The inner block ends the wait cursor before an error box can appear.
        qel::ui::CWaitCursor wait;
        code = curveimage::ReadImageFile(path.c_str(), nullptr, &header);
    }
    if (code != 0) {
        ShowImageReadError(code);
        return false;
    }
    ImageEntry entry;
    std::snprintf(entry.path, sizeof entry.path, "%s", path.c_str());
    entry.width = header.biWidth;
    // A bitmap stored top-down has a negative height: -1080 is kept as 1080.
    entry.height = std::abs(header.biHeight);
    return SetImageEntry(index, entry, append, false);
}

// Looks for BMP or JPG anywhere after the last dot, in either letter case. "a.jpg" passes and
// "a.jpeg" does not. A path without a dot is searched as a whole. A refusal shows its own message,
// so callers just stop.
bool CCurveMainDlg::CheckImageExtension(const std::string& path) {
    std::string upper = path;
    // The cast matters for bytes above 127, since toupper is undefined for negative values other
    // than EOF.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    const size_t dot = upper.rfind('.');
    const std::string tail = dot == std::string::npos ? upper : upper.substr(dot + 1);
    if (tail.find("BMP") != std::string::npos || tail.find("JPG") != std::string::npos) return true;
    ShowMessage(kStrNotSupportFile, MB_OK | MB_ICONERROR);
    return false;
}

// A remaining count of -1 is a successful answer and is shown as "Unknown". False means there is
// no printer or the query failed, and callers then give up their step.
bool CCurveMainDlg::RefreshPaperRemain() {
    int remain = -1;
    if (!m_printer || !m_printer->GetPaperRemain(&remain)) return false;
    SetDlgItemText(ids::kPaperRemain, remain == -1 ? "Unknown" : std::to_string(remain));
    return true;
}

void CCurveMainDlg::TakePrintSettings() {
    const int row = GetDlgItem(ids::kPrintSizeCombo)->GetCurSel();
    // Without a valid row the paper size of the previous call stays in force.
    if (row >= 0 && row < int(m_sizes.size())) {
        m_paperWidth = m_sizes[size_t(row)].width;
        m_paperHeight = m_sizes[size_t(row)].height;
    }
    // The copies are held between 1 and 1000, so 0 becomes 1 and 5000 becomes 1000. The result
    // fits the int16_t field below.
    m_copies = std::clamp(ParseDecimal(GetDlgItemText(ids::kCopiesEdit)), 1, 1000);
    m_setting = PrintSettingBlock{};
    m_setting.copies = int16_t(m_copies);
    m_setting.printMode = 0;
    // -1 stands for sharpness switched off, the same value that OnInitDialog recognises when it
    // reads the setting back.
    m_setting.sharpness = m_sharpnessEnabled ? int16_t(m_sharpness) : int16_t(-1);
}

BOOL CCurveMainDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    MoveWindow(qel::ui::rectXYWH(0, 0, 800, 600));
    EnableCommands(kNoImages);
    // The route is set before the printer is queried, so the failing paths below leave it in place
    // until OnDestroy clears it.
    if (m_printer)
        RegisterStatusRoute(m_printer->displayNumber(), m_printer->apiNumber(), GetSafeHwnd());
    // If the printer cannot be read, it is closed and the dialog ends with 0. The remaining
    // controls are not set up and the dialog hook does not run.
    if (!m_printer || !m_printer->GetPrinterInfo(&m_info)) {
        qel::ui::CWaitCursor wait;
        if (m_printer) m_printer->Close();
        EndDialog(0);
        return TRUE;
    }
    char title[128];
    std::snprintf(title, sizeof title, "Printer No. : %d  ( %s )", m_printer->displayNumber(),
                  m_printer->typeName().c_str());
    SetWindowText(title);
    if (!RefreshPaperRemain()) {
        qel::ui::CWaitCursor wait;
        m_printer->Close();
        EndDialog(0);
        return TRUE;
    }
    qel::ui::Control* sizes = GetDlgItem(ids::kPrintSizeCombo);
    sizes->ResetContent();
    m_sizes = PrintSizeTableFor(m_info.productId);
    for (const PrintSizeRow& row : m_sizes) sizes->AddString(LoadResString(row.textId));
    // The rows are added in m_sizes order, so the combo's selection can later be used directly as
    // an index into m_sizes.
    sizes->SetCurSel(InitialPrintSizeRow(m_sizes, m_info.mediaType));

    m_copies = 1;
    SetDlgItemText(ids::kCopiesEdit, "1");
    GetDlgItem(ids::kSpeedLabel)->ShowWindow(SW_HIDE);
    GetDlgItem(ids::kSpeedCombo)->ShowWindow(SW_HIDE);
    m_correction = ImageCorrectionRecord{};
    m_sharpnessEnabled = true;
    qel::ui::Control* slider = GetDlgItem(ids::kSharpnessSlider);
    slider->SetRange(0, 7);
    m_sharpness = ReadSharpness(serialOf(m_info));
    // A stored -1 means off: the slider and its edit field are disabled and show 0, while
    // m_sharpnessEnabled remembers the choice.
    if (m_sharpness == -1) {
        m_sharpnessEnabled = false;
        m_sharpness = 0;
        slider->SetPos(0);
        slider->EnableWindow(false);
        GetDlgItem(ids::kSharpnessEdit)->EnableWindow(false);
    } else {
        slider->SetPos(m_sharpness);
    }
    CheckDlgButton(ids::kSharpnessCheck, m_sharpnessEnabled ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemText(ids::kSharpnessEdit, std::to_string(m_sharpness));
    m_autoSetup = 0;

    layout();
    qel::ui::ListCtrl& l = list();
    const struct {
        int width;
        int format;
    } columns[] = {{30, qel::ui::LVCFMT_CENTER},
                   {180, qel::ui::LVCFMT_LEFT},
                   {140, qel::ui::LVCFMT_CENTER},
                   {100, qel::ui::LVCFMT_CENTER}};
    // The column titles are fetched as kStrColumnNo + i, so the four string ids must stay
    // consecutive and in column order.
    for (int i = 0; i < 4; ++i)
        l.InsertColumn(i, LoadResString(kStrColumnNo + UINT(i)), columns[i].format,
                       columns[i].width);
    l.SetExtendedStyle(qel::ui::LVS_EX_FULLROWSELECT);
    m_images = {};
    m_count = 0;
    m_lutMade = false;
    RunDialogHook(*this);
    return TRUE;
}

// Places the groups from the client size, then the controls inside them, and finally rebuilds the
// LUT panel. Later rectangles derive from earlier ones, so the order of the calculations matters.
void CCurveMainDlg::layout() {
    const qel::ui::Rect client = GetClientRect();
    const int W = client.width(), H = client.height();
    // In a client area of 800 by 600 the set-up group is 516 by 400 at 10, 10. The LUT group then
    // spans x 536 to 790, the command group y 420 to 528 and the status group y 533 to 590.
    const int setupW = W * 67 / 100 - 20, setupH = H * 70 / 100 - 20;
    const qel::ui::Rect setup = qel::ui::rectXYWH(10, 10, setupW, setupH);
    const qel::ui::Rect lut = {setup.right + 10, 10, W - 10, setup.bottom};
    const qel::ui::Rect command = {160, setup.bottom + 10, W - 10,
                                   setup.bottom + 10 + H * 18 / 100};
    const qel::ui::Rect status =
        qel::ui::rectXYWH(10, command.bottom + 5, W * 70 / 100, H - command.bottom - 15);
    GetDlgItem(ids::kPrintSetupGroup)->MoveWindow(setup);
    GetDlgItem(ids::kLutGroup)->MoveWindow(lut);
    GetDlgItem(ids::kCommandGroup)->MoveWindow(command);
    GetDlgItem(ids::kStatusGroup)->MoveWindow(status);
    GetDlgItem(IDOK)->MoveWindow({W - 110, H - 40, W - 10, H - 10});

    // Inside the print set-up: the two upper groups side by side, the image files below.
    const int innerW = setup.width() - 20, upperH = (setup.height() - 30) * 55 / 100;
    const qel::ui::Rect correction =
        qel::ui::rectXYWH(setup.left + 10, setup.top + 20, innerW / 2 - 5, upperH);
    const qel::ui::Rect size = {correction.right + 10, correction.top, setup.right - 10,
                                correction.bottom};
    const qel::ui::Rect files = {setup.left + 10, correction.bottom + 10, setup.right - 10,
                                 setup.bottom - 10};
    GetDlgItem(ids::kImageCorrectionGroup)->MoveWindow(correction);
    GetDlgItem(ids::kPrintSizeGroup)->MoveWindow(size);
    GetDlgItem(ids::kImageFileGroup)->MoveWindow(files);
    GetDlgItem(ids::kSharpnessCheck)
        ->MoveWindow(qel::ui::rectXYWH(correction.left + 10, correction.top + 25, 120, 24));
    GetDlgItem(ids::kSharpnessSlider)
        ->MoveWindow(qel::ui::rectXYWH(correction.left + 10, correction.top + 60,
                                       correction.width() - 80, 30));
    GetDlgItem(ids::kSharpnessEdit)
        ->MoveWindow(qel::ui::rectXYWH(correction.right - 60, correction.top + 62, 50, 24));
    GetDlgItem(1217)->MoveWindow(qel::ui::rectXYWH(size.left + 10, size.top + 25, 120, 20));
    GetDlgItem(ids::kPrintSizeCombo)
        ->MoveWindow(qel::ui::rectXYWH(size.left + 10, size.top + 55, size.width() - 20, 200));
    GetDlgItem(ids::kImageList)
        ->MoveWindow({files.left + 10, files.top + 20, files.right - 130, files.bottom - 10});
    int y = files.top + 20;
    for (int id : {ids::kBrowse, ids::kDelete, ids::kStopPrinting}) {
        GetDlgItem(id)->MoveWindow({files.right - 120, y, files.right - 10, y + 30});
        // Each button is 30 high, so a step of 40 leaves a gap of 10.
        y += 40;
    }
    // The command buttons across their group, the paper count in the status group.
    const int bw = (command.width() - 40) / 3;
    int x = command.left + 10;
    for (int id : {ids::kPrintWithoutLut, ids::kPrintWithLut, ids::kSaveLut}) {
        GetDlgItem(id)->MoveWindow(qel::ui::rectXYWH(x, command.top + 30, bw, 40));
        x += bw + 10;
    }
    GetDlgItem(1218)->MoveWindow(qel::ui::rectXYWH(status.left + 10, status.top + 20, 120, 20));
    GetDlgItem(ids::kPaperRemain)
        ->MoveWindow(qel::ui::rectXYWH(status.left + 140, status.top + 20, 100, 20));

    // The panel inside its group.
    if (m_panel.exists()) m_panel.DestroyWindow();
    m_panel.SetPrinter(m_printer);
    if (m_panel.Create()) {
        const qel::ui::Rect place = {lut.left + 10, lut.top + 20, lut.right - 10, lut.bottom - 10};
        m_panel.MoveWindow(place);
        m_panel.Layout(place.width(), place.height());
        m_panel.ShowWindow(SW_SHOW);
    }
}

// A changed correction makes the earlier LUT out of date, so neither printing with it nor saving
// it is allowed until OnLutMade runs again.
void CCurveMainDlg::OnLutChanged() {
    m_lutMade = false;
    GetDlgItem(ids::kPrintWithLut)->EnableWindow(false);
    GetDlgItem(ids::kSaveLut)->EnableWindow(false);
}

void CCurveMainDlg::OnLutMade() {
    m_lutMade = true;
    // Printing without the LUT is disabled when the list is empty or a print is running, and this
    // button follows it. m_lutMade is already set, so the next EnableCommands call with the print
    // bit enables it.
    if (GetDlgItem(ids::kPrintWithoutLut)->IsWindowEnabled())
        GetDlgItem(ids::kPrintWithLut)->EnableWindow(true);
    GetDlgItem(ids::kSaveLut)->EnableWindow(true);
}

// Each file is appended at the current m_count. A full list or a wrong extension stops the whole
// drop, while a file that cannot be read is reported and the next one is tried.
void CCurveMainDlg::OnDropFiles(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        if (list().GetItemCount() > 99) {
            ShowMessage(kStrCannotRegister, MB_OK | MB_ICONERROR);
            break;
        }
        if (!CheckImageExtension(file)) break;
        AddImageFile(m_count, file, true);
    }
}

void CCurveMainDlg::OnBrowse() {
    // Every row selected, then Delete: the first row goes and the rest move up.
    if (list().GetItemCount() > 0) {
        list().SetItemState(0, qel::ui::LVIS_SELECTED, qel::ui::LVIS_SELECTED);
        OnDelete();
    }
    // With two images registered, the delete above leaves one and the chosen file overwrites row
    // 0. With one or none the list is empty by now, and the file is appended as row 0.
    const bool replace = list().GetItemCount() > 0;
    if (!replace && list().GetItemCount() >= kMaxImages) {
        ShowMessage(kStrCannotRegister, MB_OK | MB_ICONERROR);
        return;
    }
    const auto chosen = qel::ui::GetOpenFileName(this, "", kImageFilter);
    if (!chosen || !CheckImageExtension(*chosen)) return;
    if (replace)
        AddImageFile(0, *chosen, false);
    else
        AddImageFile(m_count, *chosen, true);
}

// Entries behind the selected row move up one place and then the last row is removed. Deleting row
// 1 of four copies 2 to 1 and 3 to 2, then drops row 3, so the numbers in the first column stay
// continuous.
void CCurveMainDlg::OnDelete() {
    const int first = selectedRow();
    if (first < 0) return;
    for (int j = first; j + 1 < m_count; ++j) {
        ImageEntry next = m_images[size_t(j + 1)];
        // Status 0 makes SetImageEntry blank the progress text, so an image does not inherit the
        // count shown in its new row.
        next.status = 0;
        next.printed = next.total = 0;
        SetImageEntry(j, next, false, false);
    }
    SetImageEntry(m_count - 1, ImageEntry{}, false, true);
    if (list().GetItemCount() == 0) EnableCommands(kNoImages);
}

// Everything that can refuse the print is checked before m_printing is set. The finished thread
// object stays in m_thread until the next print or until the dialog goes.
void CCurveMainDlg::RunTestPrint(bool withLut) {
    if (m_count == 0) {
        ShowMessage(kStrSelectImage, MB_OK | MB_ICONERROR);
        return;
    }
    const int row = GetDlgItem(ids::kPrintSizeCombo)->GetCurSel();
    // Some table rows are marked as not selectable. They appear in the combo but cannot be
    // printed.
    if (row < 0 || row >= int(m_sizes.size()) || m_sizes[size_t(row)].notSelectable) {
        ShowMessage(kStrSelectSize, MB_OK | MB_ICONERROR);
        return;
    }
    // The entry has no path or size, so those stored values survive and only the progress part is
    // touched.
    for (int i = 0; i < m_count; ++i) SetImageEntry(i, ImageEntry{}, false, false);
    if (!RefreshPaperRemain()) return;
    // The previous thread is gone before its successor is created, so two threads never call back
    // into this dialog at once.
    m_thread.reset();
    // The nothrow form returns null when memory runs out, which is what the check below relies on.
    m_thread.reset(new (std::nothrow) CTestPrintThread);
    if (!m_thread) {
        ShowMessage(kStrNoMemory, MB_OK | MB_ICONERROR);
        return;
    }
    m_thread->Register(m_printer);
    m_thread->SetOwner(GetSafeHwnd(), [this] { OnPrintThreadEnd(); });
    m_thread->SetImages(m_images.data(), m_count);
    TakePrintSettings();
    m_thread->SetParameters(m_setting, m_paperWidth, m_paperHeight, m_autoSetup, m_correction,
                            withLut);
    // Set before Start because the thread clears it when it ends. Set afterwards, it could
    // overwrite that clearing for a very short print and leave OnNotify ignoring clicks.
    m_printing = true;
    if (!m_thread->Start(ReportProgress)) {
        m_printing = false;
        return;
    }
    // Even if the thread has already ended, its message is only posted and is handled after this
    // method returns. The commands for the idle state therefore come last.
    EnableCommands(kPrinting);
    // The sharpness is stored only once a print has really started, with -1 when it is switched
    // off.
    WriteSharpness(serialOf(m_info), m_setting.sharpness);
}

void CCurveMainDlg::OnPrintThreadEnd() {
    // On the test-print thread: the controls change on the dialog's own thread.
    PostMessage(WM_CURVE_THREAD_ENDED);
    // Posted second, so the commands are enabled again before the focus moves to the print button.
    PostMessage(WM_CURVE_PRINT_DONE);
    m_printing = false;
}

void CCurveMainDlg::JoinPrint() {
    if (m_thread) m_thread->Join();
}

// Only asks the thread to stop. The buttons change back when the thread's end callback posts its
// message.
void CCurveMainDlg::OnStopPrinting() {
    if (m_thread) m_thread->Cancel();
}

// The folder dialog starts at the stored 1DPath, or with an empty path if the key cannot be
// opened. The parameters and the new path are written only after the LUT file was saved, so a
// failed save leaves the settings unchanged.
void CCurveMainDlg::OnSaveLut() {
    CRegKeyPath key;
    char start[1024] = {};
    if (key.Open(kSettingsKey)) key.ReadString("1DPath", start, sizeof start);
    const auto chosen = qel::ui::BrowseForFolder(this, "", start);
    if (!chosen) return;
    const std::string folder = WithOneTrailingSeparator(*chosen);
    if (ShowMessage(kStrSaveLutAsk, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
    const LutParams& p = m_printer->lutParams();
    if (!m_printer->SaveLutFile(p.mode, p.d, p.y, p.m, p.c, folder)) return;
    WriteSavedParams(serialOf(m_info), p);
    Write1DPath(folder);
    ShowMessage(kStrLutSaved, MB_OK);
}

// The message number carries two values: the image index times 256 plus the status. An offset of
// 0x0203 from WM_CURVE_PROGRESS means image 2 with status 3, which requires the low byte of that
// constant to be zero.
void CCurveMainDlg::onProgress(UINT message, WPARAM wParam, LPARAM lParam) {
    const int index = int((message - WM_CURVE_PROGRESS) / 256);
    const uint8_t status = uint8_t(message & 0xFF);
    if (status == uint8_t(PrintProgressCode::Error) && lParam != 0 && m_printer)
        m_printer->ReportErrorById(kStrCallbackError, VqpReturnCode(lParam));
    ImageEntry entry;
    // wParam holds the printed count in its high word and the total in its low word: 0x00020005 is
    // 2 of 5. SetImageEntry drops an index outside the registered images.
    entry.printed = uint16_t(HIWORD(wParam));
    entry.total = uint16_t(LOWORD(wParam));
    entry.status = status;
    SetImageEntry(index, entry, false, false);
}

LRESULT CCurveMainDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Progress covers a whole range of message numbers, so it is tested before the switch.
    // WM_CURVE_THREAD_ENDED, above WM_APP, lies beyond the upper limit.
    if (message >= WM_CURVE_PROGRESS && message <= 0x7500) {
        onProgress(message, wParam, lParam);
        return 0;
    }
    switch (message) {
        case WM_CURVE_THREAD_ENDED:
            EnableCommands(selectedRow() >= 0 ? kImageSelected : kImages);
            return 0;
        case WM_CURVE_PRINT_DONE:
            GotoDlgCtrl(ids::kPrintWithLut);
            return 0;
        case WM_CURVE_PAPER_REFRESH:
            RefreshPaperRemain();
            return 0;
        default:
            // Needed for RunOnGuiThread: when this window is the GUI dialog, a worker's sent
            // function runs here.
            if (HandleGuiMessage(message, lParam)) return 0;
            return Dialog::WindowProc(message, wParam, lParam);
    }
}

// Acts only when the selection changes between none and some. Clicks during a print are ignored,
// because they would otherwise enable the print buttons again.
void CCurveMainDlg::OnNotify(int id, UINT code, int) {
    if (id != ids::kImageList || code != qel::ui::NM_CLICK || m_printing) return;
    const bool selected = selectedRow() >= 0;
    if (selected == m_wasSelected) return;
    m_wasSelected = selected;
    EnableCommands(selected ? kImageSelected : kImages);
}

void CCurveMainDlg::OnHScroll(int id, int position) {
    if (id != ids::kSharpnessSlider) return;
    m_sharpness = position;
    SetDlgItemText(ids::kSharpnessEdit, std::to_string(position));
}

void CCurveMainDlg::OnCommand(int id, UINT code) {
    switch (id) {
        case ids::kSharpnessCheck:
            m_sharpnessEnabled = IsDlgButtonChecked(id) == BST_CHECKED;
            GetDlgItem(ids::kSharpnessSlider)->EnableWindow(m_sharpnessEnabled);
            GetDlgItem(ids::kSharpnessEdit)->EnableWindow(m_sharpnessEnabled);
            return;
        case ids::kBrowse:
            return OnBrowse();
        case ids::kDelete:
            return OnDelete();
        case ids::kStopPrinting:
            return OnStopPrinting();
        case ids::kPrintWithoutLut:
            return RunTestPrint(false);
        case ids::kPrintWithLut:
            return RunTestPrint(true);
        case ids::kSaveLut:
            return OnSaveLut();
        case ids::kImageCorrectionButton:
            // The correction dialog is created afresh on each click and works with a pointer to
            // m_correction, the record that RunTestPrint passes to the thread.
            if (m_correctionDlg.exists()) m_correctionDlg.DestroyWindow();
            m_correctionDlg.SetRecord(&m_correction);
            m_correctionDlg.Create();
            m_correctionDlg.ShowWindow(SW_SHOW);
            return;
        case ids::kAutoSetupCheck:
            m_autoSetup = IsDlgButtonChecked(id) == BST_CHECKED ? 1 : 0;
            GetDlgItem(ids::kImageCorrectionButton)->EnableWindow(m_autoSetup != 0);
            return;
        case ids::kRecreatePanel:
            layout();
            return;
        case ids::kDeleteTempLut:
            if (m_printer) m_printer->DeleteTempLut();
            return;
        default:
            Dialog::OnCommand(id, code);
    }
}

void CCurveMainDlg::exitDialog() {
    // A running test print is cancelled and its thread joined before anything it uses goes.
    m_thread.reset();
    if (m_printer && m_printer->isOpen()) {
        qel::ui::CWaitCursor wait;
        m_printer->Close();
    }
    // IDOK tells this exit apart from the 0 that OnInitDialog uses when the printer cannot be
    // read.
    EndDialog(IDOK);
}

// Clearing the route stops status messages from being directed at a window handle that is about to
// become invalid.
void CCurveMainDlg::OnDestroy() {
    if (m_panel.exists()) m_panel.DestroyWindow();
    if (m_correctionDlg.exists()) m_correctionDlg.DestroyWindow();
    ClearStatusRoute(GetSafeHwnd());
}

}  // namespace curvewright
