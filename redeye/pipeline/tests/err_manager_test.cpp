/*
 * Drives the error manager by hand through the calls an operation makes, then compares the files
 * it writes with exact text. An operation is bracketed by Enter and Leave; SetError in between
 * records a failure, and Leave returns it to the caller until it is cleared or dropped.
 * BeginErrorProcessing marks the start of clean-up, so that operations run from there do not lose
 * the pending failure. The clock is fixed because dates are part of the expected text. The last
 * test decodes the engine message table from Shift_JIS and compares it with readable texts.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <iconv.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ErrManager.h"
#include "iFace_ErrorIds.h"
#include "qel/clock/clock.h"

namespace irisweep {
namespace {

namespace fs = std::filesystem;

// Read in binary so that the comparison is byte for byte. A file that cannot be opened gives an
// empty string, which then fails the comparison instead of stopping the test.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fixed local time, so that the date lines are known.
class ErrManagerTest : public ::testing::Test {
  protected:
    // The manager is a member and already exists when this runs, so the fixed time only reaches
    // dates it takes later, such as the one written with the first logged call.
    void SetUp() override {
        qel::Clock::setManual(true);
        qel::Clock::setUtcOffsetSeconds(0);
        qel::Clock::setWall(1'700'000'000'000);  // Tue Nov 14 22:13:20 2023 UTC
        fs::create_directories(dir);
    }
    // The manager goes first, because deleting it can still write the closing tags of an open call
    // log into the directory removed below. The pointer is null in the test that deletes the
    // manager itself, and DeleteErrManager accepts that.
    void TearDown() override {
        DeleteErrManager(em);
        qel::Clock::reset();
        fs::remove_all(dir);
    }
    void enter(const char* name) { em->Enter(em, name); }
    ErrInfo* leave(const char* name, const char* file, int line) {
        return em->Leave(em, name, file, line);
    }
    // The manager looks the message up in the two tables given here, so an id missing from them
    // gets an empty text.
    void fail(std::uint32_t id, const char* name, const char* file, int line) {
        em->SetError(em, id, kEngineErrorIds, kEngineErrorMessages, name, file, line);
    }
    // An operation that makes no calls and reports nothing.
    void quiet(const char* name) {
        enter(name);
        leave(name, "quiet.cpp", 1);
    }

    // This number is the manager id that appears in the expected reports.
    ErrManager* em = CreateErrManager(501);
    // Of this process alone: the suite's tests run at once, each in a process of its own.
    fs::path dir =
        fs::path(::testing::TempDir()) / ("err_manager_test-" + std::to_string(::getpid()));
};

// The outermost operation is named here and gets no MODULE element of its own, so a test that
// compares against this head must enter "Top" first.
const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"Shift_JIS\" ?>\n<CALLROOT DateTime=\"Tue Nov 14 22:13:20 "
    "2023\" >\n<STARTMODULE name=\"Top\">";

// The element as the call log holds it, starting with a line break and with one attribute per
// line.
std::string ErrorElement(const char* name, std::uint32_t id, const std::string& message,
                         const char* file, int line) {
    return "\n<ERROR\nErrManagerID=\"501\"\nmoduleName=\"" + std::string(name) + "\"\nErrId=\"" +
           std::to_string(id) + "\"\nErrMessage=\"" + message + "\"\nFilePath=\"" + file +
           "\"\nFileLine=\"" + std::to_string(line) + "\"/>";
}

TEST_F(ErrManagerTest, AFailureIsReportedWhereSetThenByEachCallerAtItsExit) {
    const fs::path log = dir / "calls.xml";
    ASSERT_EQ(em->SetCallLog(em, log.c_str()), 1);
    enter("Top");
    enter("Caller");
    enter("Setter");
    fail(kErrNoMemory, "Setter", "setter.cpp", 10);
    em->BeginErrorProcessing(em);
    ErrInfo* e = leave("Setter", "setter.cpp", 12);
    ASSERT_NE(e, nullptr);
    // Caller now begins its own clean-up. An operation started outside clean-up drops the pending
    // failure, and Destroy must not do that, since Caller and Top still have to return the same
    // record. It also gives Destroy its ErrProcess="1".
    em->BeginErrorProcessing(em);
    quiet("Destroy");
    EXPECT_EQ(leave("Caller", "caller.cpp", 99), e);
    EXPECT_EQ(leave("Top", "top.cpp", 5), e);
    // The closing tags are written on deletion, so the manager has to go before the log is read.
    // Setting the pointer to null keeps TearDown from deleting it twice.
    DeleteErrManager(em);
    em = nullptr;
    // Ids count from 1 and the message table from 0, so id 7 has its text at index 6.
    const std::string noMemory = kEngineErrorMessages[kErrNoMemory - 1];
    EXPECT_EQ(FileText(log), std::string(kHead) +
                                 "\n<MODULE name=\"Caller\" ErrProcess=\"0\" callPoint=\"1\" />"
                                 "\n<MODULE name=\"Setter\" ErrProcess=\"0\" callPoint=\"2\" />" +
                                 ErrorElement("Setter", 7, noMemory, "setter.cpp", 10) +
                                 "\n<MODULE name=\"Destroy\" ErrProcess=\"1\" callPoint=\"2\" />" +
                                 ErrorElement("Caller", 7, noMemory, "caller.cpp", 99) +
                                 ErrorElement("Top", 7, noMemory, "top.cpp", 5) +
                                 "\n</STARTMODULE>\n</CALLROOT>");
}

TEST_F(ErrManagerTest, ASetterThatDestroysBeforeLeavingReportsItsOwnExit) {
    const fs::path file = dir / "errors.txt";
    ASSERT_EQ(em->SetErrorFile(em, file.c_str()), 1);
    enter("Setter");
    fail(kErrImageSize, "Setter", "setter.cpp", 10);
    em->BeginErrorProcessing(em);
    quiet("delete_Thing");
    leave("Setter", "setter.cpp", 20);
    const std::string stars(72, '*');
    // Read while the manager is still alive: the block must be complete in the file as soon as
    // Leave has returned.
    EXPECT_EQ(FileText(file), "DateTime:Tue Nov 14 22:13:20 2023\n" + stars +
                                  "\nErr ManagerID:501\n[Setter]\nErrId = 19\nMessage = " +
                                  kEngineErrorMessages[kErrImageSize - 1] +
                                  "\nFile Line = setter.cpp(20)\n" + stars + "\n");
}

TEST_F(ErrManagerTest, UnknownIdsIdZeroAndAnUnhandledFailure) {
    enter("Op");
    // An id that the table lacks is still recorded as a failure, with its number kept and an empty
    // message.
    fail(4321, "Op", "op.cpp", 3);
    ASSERT_NE(em->current, nullptr);
    EXPECT_STREQ(em->current->message, "");
    EXPECT_EQ(em->current->id, 4321u);
    EXPECT_EQ(em->current->manager, em);
    // Id 0 takes the pending failure back, so the operation leaves as a success and Leave returns
    // null.
    fail(0, "Op", "op.cpp", 4);
    EXPECT_EQ(leave("Op", "op.cpp", 5), nullptr);

    // A failure that nobody handled is gone at the next operation started outside clean-up.
    enter("Failing");
    fail(kErrCallOrder, "Failing", "f.cpp", 1);
    EXPECT_NE(leave("Failing", "f.cpp", 2), nullptr);
    EXPECT_LT(em->errorLevel, 1);
    enter("Next");
    EXPECT_EQ(em->current, nullptr);
    EXPECT_EQ(em->errorLevel, 0);
    EXPECT_EQ(leave("Next", "n.cpp", 1), nullptr);
}

TEST_F(ErrManagerTest, TextFieldsAreCutToTheirWidths) {
    const std::string longName(100, 'n'), longFile(300, 'f');
    enter("Op");
    fail(kErrCallOrder, longName.c_str(), longFile.c_str(), 1);
    // 100 characters are cut to 63 and, below, 300 to 255. Both fields are read as C strings, so
    // they must still end in a zero after the cut. The record is read before Leave.
    EXPECT_EQ(std::string(em->current->function), longName.substr(0, 63));
    EXPECT_EQ(std::string(em->current->file), longFile.substr(0, 255));
    leave("Op", "op.cpp", 2);
}

// Each direct call of Top overwrites the one before, so First is gone once Second has run. Without
// a failure the log keeps a fixed head and one MODULE element.
TEST_F(ErrManagerTest, TheCallLogHoldsTheLastDirectCallOnly) {
    const fs::path log = dir / "calls.xml";
    EXPECT_EQ(em->SetCallLog(em, nullptr), 0);
    EXPECT_TRUE(fs::is_empty(dir));
    ASSERT_EQ(em->SetCallLog(em, log.c_str()), 1);
    EXPECT_FALSE(fs::exists(log)) << "made by the first call at depth 1";
    enter("Top");
    quiet("First");
    quiet("Second");
    leave("Top", "top.cpp", 1);
    EXPECT_EQ(FileText(log),
              std::string(kHead) + "\n<MODULE name=\"Second\" ErrProcess=\"0\" callPoint=\"1\" />");
    // Passing null ends the open log and writes its closing tags. The answer is 0 here as well, so
    // 0 does not by itself mean that something failed.
    EXPECT_EQ(em->SetCallLog(em, nullptr), 0);
    EXPECT_EQ(FileText(log), std::string(kHead) +
                                 "\n<MODULE name=\"Second\" ErrProcess=\"0\" callPoint=\"1\" />"
                                 "\n</STARTMODULE>\n</CALLROOT>");
}

TEST_F(ErrManagerTest, AnErrorFileThatCannotBeMadeIsSkipped) {
    const fs::path missing = dir / "no" / "such" / "errors.txt";
    // The parent directories do not exist and are not created. The refusal is only reported by the
    // 0, and later failures must run through without a file.
    EXPECT_EQ(em->SetErrorFile(em, missing.c_str()), 0);
    enter("Op");
    fail(kErrCallOrder, "Op", "op.cpp", 1);
    leave("Op", "op.cpp", 2);
    EXPECT_FALSE(fs::exists(missing));
}

TEST(ErrManagerShared, ModuleZeroIsShared) {
    ErrManager* a = CreateErrManager(0);
    // A second create for module 0 returns the same object, so the two pointers stand for one
    // manager.
    EXPECT_EQ(CreateErrManager(0), a);
    DeleteErrManager(a);
    DeleteErrManager(nullptr);
}

// The texts as they read, in UTF-8; the table carries them in Shift_JIS.
const char* const kMessageTexts[] = {"処理保留",
                                     "引数の不正",
                                     "呼び出し順誤り",
                                     "非(未)対応",
                                     "プログラムの内部処理エラー",
                                     "内部演算エラー",
                                     "メモリー確保失敗",
                                     "メモリーとの関連付けがされていない",
                                     "確保されているメモリー外を読もうとした",
                                     "ファイルの終端に達した",
                                     "ファイル オープンエラー",
                                     "ファイル クローズエラー",
                                     "ファイル 読み込みエラー",
                                     "ファイル 書き出しエラー",
                                     "ファイル シークエラー",
                                     "ファイル フォーマットエラー",
                                     "テンポラリファイル作成エラー",
                                     "拡張子指定エラー",
                                     "画像サイズ指定誤り",
                                     "入力画像と出力画像のタイプ不整合",
                                     "画像深度(ビット数)指定誤り",
                                     "チャンネル数指定誤り",
                                     "色阜ｻ方式指定誤り",
                                     "点,線,面順次指定誤り",
                                     "ラインアライメント数指定誤り",
                                     "色空間指定誤り",
                                     "第１引数エラー",
                                     "第２引数エラー",
                                     "第３引数エラー",
                                     "第４引数エラー",
                                     "第５引数エラー",
                                     "第６引数エラー",
                                     "第７引数エラー",
                                     "第８引数エラー",
                                     "第９引数エラー",
                                     "第１０引数エラー",
                                     "見つからなかった",
                                     "不正なデータ",
                                     "中止指示による終了"};

std::string ShiftJisToUtf8(const char* text) {
    iconv_t cd = iconv_open("UTF-8", "SHIFT_JIS");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Four bytes of room for each input byte is enough: a Shift_JIS character takes one or two
    // bytes and needs at most three in UTF-8.
    std::string in(text), out(in.size() * 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t left = in.size(), room = out.size();
    // iconv moves both pointers and counts both sizes down, so afterwards room holds the unused
    // bytes of out.
    EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<std::size_t>(-1)) << text;
    iconv_close(cd);
    // Cuts off the unused tail. The first text has 4 characters, 8 bytes in Shift_JIS: 32 bytes
    // are reserved, 12 are used, room ends at 20 and 32 - 20 = 12 remain.
    out.resize(out.size() - room);
    return out;
}

TEST(EngineMessages, TheTableCarriesEveryIdItsTextInShiftJis) {
    // Element 0 of the id table is the number of ids, so the ids start at index 1 while the
    // messages start at index 0. A new message means raising the count and extending both tables
    // and the list of texts above.
    ASSERT_EQ(kEngineErrorIds[0], 39u);
    for (std::uint32_t i = 0; i < 39; ++i) {
        EXPECT_EQ(kEngineErrorIds[1 + i], i + 1);
        EXPECT_EQ(ShiftJisToUtf8(kEngineErrorMessages[i]), kMessageTexts[i]) << "id " << i + 1;
        EXPECT_LT(std::string(kEngineErrorMessages[i]).size(), 128u);
    }
    // The ten argument errors sit in one block, so argument 1 maps to 27 and argument 10 to 36.
    // Inserting an id before them would break this sum.
    for (std::uint32_t n = 1; n <= 10; ++n) EXPECT_EQ(ArgumentErrorId(n), 26 + n);
}

}  // namespace
}  // namespace irisweep
