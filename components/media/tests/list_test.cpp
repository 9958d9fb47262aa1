// The media control's file lists: a card presented as drive E: with camera folders, trash,
// preview and hidden items; the DCF numbering checks; the folder and size limits; folder lists;
// and the methods that read the list.
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <thread>

#include "media_fixture.h"
#include "qel/clock/clock.h"

namespace {

using namespace zoptest;

// Checks which files the media control lists, in what order and with which format type, and how it
// reads by position in that list. The tests lay files out under the fixture's root, create a
// control and then give it a drive or folder. That call builds the list, so the files, the folder
// limit and the list size limit have to be in place before it. Results come back through names and
// fileName, and failed calls are judged by errorCode.
class MediaListTest : public MediaFixture {
  protected:
    // The camera card of the tests.
    void makeCard() {
        // Twenty files, of which the tests expect twelve in a list. The eight to be left out are
        // the PREVIEW picture, THM_0001, AUT_0050, DC97/OTHER.JPG, the two under Trash and
        // RECYCLED, .hidden/C.JPG and notes.txt. touch fills each file with its own relative path,
        // so listing cannot depend on picture data.
        for (const char* f : {"DCIM/100ABCDE/ABCD0001.JPG", "DCIM/100ABCDE/WXYZ0002.JPG",
                              "DCIM/100ABCDE/ABCD0003.JPG", "DCIM/101FGHIJ/ABCD0001.JPG",
                              // one folder number under two names, one file number under two names
                              "DCIM/102AAAAA/ABCD0005.JPG", "DCIM/102BBBBB/ABCD0006.JPG",
                              "DCIM/103CCCCC/ABCD0007.JPG", "DCIM/103CCCCC/WXYZ0007.JPG",
                              "DCIM/100ABCDE/PREVIEW/ABCD0009.JPG",  // a camera's preview folder
                              "IM000001/PICT0001.JPG",               // an older camera's folder
                              "DC97/CTG_0000/AUT_0001.JPG",  // CIFF name (no CIFF component)
                              "DC97/CTG_0000/THM_0001.JPG",  // CIFF thumbnail
                              "DC97/CTG_0001/AUT_0050.JPG",  // number outside the folder's fifty
                              "DC97/OTHER.JPG", "Trash/A.JPG", "sub/RECYCLED/B.JPG",
                              ".hidden/C.JPG", "photos/.hidden.jpg", "photos/Z.BMP", "notes.txt"})
            touch(card(), f);
    }
    // The folder limit is set before the drive because SetCurrentDrive makes the list. With the
    // default of 0 no folder is dropped. The control comes back with its list made.
    qel::ComPtr<IZOPMediaControl> cardList(USHORT maxDirectories = 0) {
        auto m = media();
        auto m2 = m.as<IZOPMediaControl2>();
        EXPECT_EQ(m2->put_MaxDirectories(maxDirectories), S_OK);
        EXPECT_EQ(m->SetCurrentDrive(bstr("E:").get()), S_OK);
        return m;
    }
};

TEST_F(MediaListTest, CardListsCameraFoldersInTheirOrder) {
    // Offered before cardList creates the control, so the component is there whenever the control
    // looks for it.
    offerDCFComponent();
    makeCard();
    auto m = cardList();
    // File numbers rank above letters: WXYZ0002 stands between ABCD0001 and ABCD0003. ABCD0001 in
    // both 100ABCDE and 101FGHIJ is no conflict, since a file number has to be unique only within
    // its folder. Folder number 102 under two names sets aside the pictures of both folders, and
    // file number 0007 under two names sets aside both files.
    const std::vector<std::string> expected = {
        // DCF pictures by folder, in file-number order within a folder
        "DCIM\\100ABCDE\\ABCD0001.JPG",
        "DCIM\\100ABCDE\\WXYZ0002.JPG",
        "DCIM\\100ABCDE\\ABCD0003.JPG",
        "DCIM\\101FGHIJ\\ABCD0001.JPG",
        // then the older camera folders
        "IM000001\\PICT0001.JPG",
        // then everything else in walk order
        "DC97\\CTG_0000\\AUT_0001.JPG",
        "photos\\.hidden.jpg",
        "photos\\Z.BMP",
        // and the DCF pictures whose numbers conflict, set aside in path order
        "DCIM\\102AAAAA\\ABCD0005.JPG",
        "DCIM\\102BBBBB\\ABCD0006.JPG",
        "DCIM\\103CCCCC\\ABCD0007.JPG",
        "DCIM\\103CCCCC\\WXYZ0007.JPG",
    };
    EXPECT_EQ(names(m.get()), expected);
    // Positions 0 to 3 are the DCF pictures, 4 the older camera's, 5 to 7 the other files and 8 to
    // 11 those set aside. The files hold plain text, so these types come from names and places,
    // not from contents.
    ULONG type = 0;
    fileName(m.get(), 0, &type);
    EXPECT_EQ(type, ZOP_FORMAT_DCF);
    fileName(m.get(), 4, &type);
    EXPECT_EQ(type, ZOP_FORMAT_EXIF);
    fileName(m.get(), 8, &type);  // set aside: read as Exif
    EXPECT_EQ(type, ZOP_FORMAT_EXIF);
    fileName(m.get(), 7, &type);
    EXPECT_EQ(type, ZOP_FORMAT_BMP);

    qel::Bstr current, ext;
    ASSERT_EQ(m->GetCurrentPath(current.out(), ext.out()), S_OK);
    EXPECT_EQ(current.utf8(), "E:");
    EXPECT_TRUE(ext.isNull());

    // Only the first character names the drive.
    ASSERT_EQ(m->SetCurrentDrive(bstr("e:\\Photos").get()), S_OK);
    // The card has a photos folder with two pictures, so taking the text after the letter as a
    // path would give a shorter list. The second call also replaces the first list instead of
    // adding to it.
    EXPECT_EQ(names(m.get()), expected);
}

TEST_F(MediaListTest, WithoutADCFComponentCameraFilesAreOrdinaryPictures) {
    makeCard();
    auto m = cardList();
    // The local variable hides the fixture's method of the same name, which is why the call is
    // qualified.
    const std::vector<std::string> names = MediaFixture::names(m.get());
    // The same twelve files as with the component: number conflicts change a picture's place and
    // type, not whether it is listed.
    ASSERT_EQ(names.size(), 12u);
    // The older camera folders first, then walk order: folders in byte order of their paths,
    // DC97 before DCIM, files by name.
    EXPECT_EQ(names[0], "IM000001\\PICT0001.JPG");
    // The digit 9 sorts before the letter I, which puts DC97 ahead of DCIM.
    EXPECT_EQ(names[1], "DC97\\CTG_0000\\AUT_0001.JPG");
    EXPECT_EQ(names[2], "DCIM\\100ABCDE\\ABCD0001.JPG");
    // Plain name order now: ABCD0003 follows ABCD0001 directly, and WXYZ0002 comes after both.
    EXPECT_EQ(names[3], "DCIM\\100ABCDE\\ABCD0003.JPG");
    EXPECT_EQ(names[11], "photos\\Z.BMP");
}

TEST_F(MediaListTest, FolderAndSizeLimits) {
    offerDCFComponent();
    makeCard();
    // One folder is used up by 100ABCDE. The older camera folder and the ordinary pictures fall
    // away with the later DCF folders.
    auto one = cardList(1);
    EXPECT_EQ(names(one.get()), (std::vector<std::string>{"DCIM\\100ABCDE\\ABCD0001.JPG",
                                                          "DCIM\\100ABCDE\\WXYZ0002.JPG",
                                                          "DCIM\\100ABCDE\\ABCD0003.JPG"}));

    // 25 pictures in a folder, at most 10 listed; the others as the folder order gives them.
    const auto folder = root() / "many";
    // Created from p125 down to p101, so a list in creation order would start at the wrong end.
    // Three digits throughout keep name order and number order the same.
    for (int i = 25; i >= 1; --i) touch(folder, "p" + std::to_string(100 + i) + ".jpg");
    auto m = media();
    ASSERT_EQ(m->put_ListSizeLimit(10), S_OK);
    ASSERT_EQ(m->SetCurrentPath(bstr(folder).get()), S_OK);
    const auto listed = names(m.get());
    // Fatal on a mismatch, because front and back on an empty vector are undefined.
    ASSERT_EQ(listed.size(), 10u);
    EXPECT_EQ(listed.front(), "p101.jpg");
    EXPECT_EQ(listed.back(), "p110.jpg");
}

TEST_F(MediaListTest, FolderListTakesOneFolderWithoutCameraRules) {
    offerDCFComponent();
    const auto folder = root() / "Photos";
    touch(folder, "b.jpg");
    touch(folder, "A.TIF");
    touch(folder, "ABCD0001.JPG");
    touch(folder, "inner/c.jpg");  // subfolders are not walked
    touch(folder, "x.doc");
    auto m = media();
    // Both spellings of the folder must give the same current path, without the closing slash. The
    // second round runs on the same control and must replace the first list.
    for (const std::string& given : {folder.string() + "/", folder.string()}) {
        ASSERT_EQ(m->SetCurrentPath(bstr(given).get()), S_OK) << given;
        qel::Bstr current, ext;
        m->GetCurrentPath(current.out(), ext.out());
        EXPECT_EQ(current.utf8(), folder.string());
        EXPECT_TRUE(ext.isNull());
        EXPECT_EQ(names(m.get()), (std::vector<std::string>{"A.TIF", "ABCD0001.JPG", "b.jpg"}));
    }
    ULONG type = 0;
    fileName(m.get(), 1, &type);
    EXPECT_EQ(type, ZOP_FORMAT_EXIF);  // a DCF name outside a walk of a drive

    // Sorted by path on request.
    auto sorted = media();
    // The flag is set through another interface of the same object, and before SetCurrentPath,
    // which makes the list.
    ASSERT_EQ(sorted.as<IFileOperation2>()->put_SortListFlg(1), S_OK);
    ASSERT_EQ(sorted->SetCurrentPath(bstr(folder).get()), S_OK);
    EXPECT_EQ(names(sorted.get()).size(), 3u);
}

TEST_F(MediaListTest, MissingFoldersAndDrivesAreReported) {
    auto m = media();
    // The expected code carries the drive's number as the second argument of ZOPErrorCode,
    // counting A as 1: F is 6, G is 7 and Q is 17. A missing folder outside the drives has no
    // number, while one below F:'s mount point is reported as F: not being ready.
    struct Case {
        const char* what;
        bool drive;
        std::string path;
        LONG code;
    } cases[] = {
        {"missing folder", false, (root() / "nowhere").string(), MEDIA_ERR_FILE_ACCESS},
        {"reader without card", true, "F:", ZOPErrorCode(MEDIA_ERR_DRIVE_NOT_READY, 6)},
        {"empty mount point", true, "G:", ZOPErrorCode(MEDIA_ERR_DRIVE_NOT_READY, 7)},
        {"no such drive", true, "Q:", ZOPErrorCode(MEDIA_ERR_DRIVE, 17)},
        {"folder on a reader without card", false, (root() / "no-card" / "x").string(),
         ZOPErrorCode(MEDIA_ERR_DRIVE_NOT_READY, 6)},
    };
    // The folder no-card is entered for F: but never created; G: gets a folder that exists and is
    // empty. Both count as a drive without a card, whereas Q:, with no entry at all, is a drive
    // error.
    setDrive('F', root() / "no-card");
    std::filesystem::create_directories(root() / "empty");
    setDrive('G', root() / "empty");
    m = media();  // reads the drive table anew
    // One control goes through the cases in turn, so each failure must leave it without a current
    // path and without a list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HRESULT hr = c.drive ? m->SetCurrentDrive(bstr(c.path).get())
                                   : m->SetCurrentPath(bstr(c.path).get());
        EXPECT_EQ(hr, E_FAIL);
        // Read before the next calls, since the failing GetNumImageEx below puts its own code in
        // the record.
        EXPECT_EQ(errorCode(m.get()), c.code);
        qel::Bstr current;
        m->GetCurrentPath(current.out(), nullptr);
        EXPECT_TRUE(current.isNull());
        SHORT n = -1, disabled = -1;
        EXPECT_EQ(m->GetNumImageEx(&n, &disabled), E_FAIL);
        EXPECT_EQ(errorCode(m.get()), ZOP_ERR_NOT_READY);
    }
}

TEST_F(MediaListTest, EntriesTellTheirFileAndReadability) {
    const auto folder = root() / "shots";
    const Picture photo = zopfmt::test::photoPicture(48, 32, 6);
    touch(folder, "a.jpg", exifJpeg(photo));
    touch(folder, "b.jpg", Bytes{1, 2, 3, 4, 5});  // no component takes it
    // The path is kept for setting the file's time and for the comparisons with GetFileInfo.
    const auto hidden = touch(folder, ".c.tif", tiffRGB(photo));
    struct utimbuf when {};
    // A fixed time makes the date check independent of when the test runs.
    when.actime = when.modtime = 1700000000;  // 2023-11-14 22:13:20 UTC
    ASSERT_EQ(::utime(hidden.c_str(), &when), 0);

    auto m = media();
    ASSERT_EQ(m->SetCurrentPath(bstr(folder).get()), S_OK);
    // The dot sorts before letters, so the hidden picture has position 0. A hidden file is listed,
    // unlike the files of a hidden folder on the card.
    EXPECT_EQ(names(m.get()), (std::vector<std::string>{".c.tif", "a.jpg", "b.jpg"}));
    SHORT n = 0, disabled = 0;
    ASSERT_EQ(m->GetNumImageEx(&n, &disabled), S_OK);
    EXPECT_EQ(n, 3);
    // The one disabled entry is b.jpg, whose five bytes are no picture.
    EXPECT_EQ(disabled, 1);
    // Pictures smaller than the limits cannot be read either.
    ASSERT_EQ(m->SetMinImageSize(100, 100), S_OK);
    ASSERT_EQ(m->GetNumImageEx(&n, &disabled), S_OK);
    // Both real pictures are 48 by 32, below 100 by 100, and join b.jpg. The count follows the new
    // limit without the list being made again.
    EXPECT_EQ(disabled, 3);
    // Zeros lift the minimum again, as the access checks further down need a.jpg to be readable.
    ASSERT_EQ(m->SetMinImageSize(0, 0), S_OK);

    auto info = m.as<IFileInformation>();
    SYSTEMTIME t{};
    ULONG size = 0, attributes = 0;
    qel::Bstr path;
    ASSERT_EQ(info->GetFileInfo(0, &t, &size, &attributes, path.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(path.utf8(), hidden.string());
    EXPECT_EQ(size, std::filesystem::file_size(hidden));
    EXPECT_TRUE(attributes & 0x02) << attributes;  // hidden
    // GetFileInfo reports local time. The offset is taken for the file's own moment rather than
    // for now, because daylight saving can make the two differ.
    const SYSTEMTIME local =
        qel::toSystemTime(1700000000000LL, qel::Clock::utcOffsetSecondsAt(1700000000000LL));
    EXPECT_EQ(t.wYear, local.wYear);
    EXPECT_EQ(t.wDay, local.wDay);
    EXPECT_EQ(t.wHour, local.wHour);
    EXPECT_EQ(t.wMinute, local.wMinute);
    // Three entries have positions 0 to 2, so 3 is the first invalid one.
    EXPECT_EQ(info->GetFileInfo(3, &t, nullptr, nullptr, nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(errorCode(m.get()), ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
    qel::Bstr none;
    // Starts at 9 to prove that the failing call itself sets the type to 0.
    ULONG type = 9;
    EXPECT_EQ(m->GetImageFileName(3, none.out(), &type), E_FAIL);
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(type, 0u);

    ULONG format = 0;
    // IsAccessFile takes a full path and judges the file itself; a.jpg passes and b.jpg, though
    // listed, does not.
    EXPECT_EQ(m->IsAccessFile(bstr(folder / "a.jpg").get(), &format), S_OK);
    EXPECT_EQ(format, ZOP_FORMAT_EXIF);
    EXPECT_EQ(m->IsAccessFile(bstr(folder / "b.jpg").get(), &format), E_FAIL);
    EXPECT_EQ(errorCode(m.get()), MEDIA_ERR_UNSUPPORTED_FORMAT);
    // The height of 32 fits within 40 but the width of 48 does not; one side over the limit is
    // enough to refuse the picture.
    EXPECT_EQ(m->SetMaxImageSize(40, 40), S_OK);
    EXPECT_EQ(m->IsAccessFile(bstr(folder / "a.jpg").get(), &format), E_FAIL);
    EXPECT_EQ(errorCode(m.get()), MEDIA_ERR_IMAGE_SIZE);
}

TEST_F(MediaListTest, DCFNamedFileIsAccessedAsDCF) {
    offerDCFComponent();
    const Picture photo = zopfmt::test::photoPicture(16, 16, 1);
    // The path below the drive's root makes this a DCF file; its bytes are an ordinary Exif JPEG.
    // No list is made here, so the type is worked out from the path given.
    touch(card(), "DCIM/100ABCDE/ABCD0001.JPG", exifJpeg(photo));
    auto m = media();
    ULONG format = 0;
    EXPECT_EQ(m->IsAccessFile(bstr(card() / "DCIM/100ABCDE/ABCD0001.JPG").get(), &format), S_OK);
    EXPECT_EQ(format, ZOP_FORMAT_DCF);
}

TEST_F(MediaListTest, WalkLeavesTheCurrentFolderToOtherThreads) {
    makeCard();
    const auto before = std::filesystem::current_path();
    touch(root(), "relative.txt");
    // The current folder belongs to the whole process. A walk that changed it, even briefly, would
    // make the other thread's relative open fail and count a miss.
    std::filesystem::current_path(root());
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::thread other([&] {
        while (!done.load())
            if (!std::ifstream("relative.txt")) ++misses;
    });
    auto m = media();
    // Twenty walks give the two threads time to overlap. The check is non-fatal on purpose: an
    // early return would destroy a thread not yet joined, which ends the process.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(m->SetCurrentDrive(bstr("E:").get()), S_OK);
    // Must come before join, or the loop in the other thread would never finish.
    done = true;
    other.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(std::filesystem::current_path(), root());
    // Put back so that later tests do not start in this test's folder.
    std::filesystem::current_path(before);
}

TEST_F(MediaListTest, ReadsByListPosition) {
    const auto folder = root() / "reads";
    const Picture photo = zopfmt::test::photoPicture(48, 32, 6);
    touch(folder, "a.jpg", exifJpeg(photo));
    touch(folder, "b.jpg", exifJpeg(photo));
    auto m = media();
    auto img = image();
    LONG id = 0;
    EXPECT_EQ(m->ReadImage(0, 0, 0, img.get(), &id), E_FAIL);  // no list yet
    EXPECT_EQ(errorCode(m.get()), ZOP_ERR_NOT_READY);

    ASSERT_EQ(m->SetCurrentPath(bstr(folder).get()), S_OK);
    ASSERT_EQ(m->ReadImage(0, 0, 0, img.get(), &id), S_OK);
    LONG width = 0;
    img->get_ImageWidth(&width);
    EXPECT_EQ(width, 48);
    ULONG format = 0;
    img->get_SourceFileFormat(&format);
    EXPECT_EQ(format, ZOP_FORMAT_EXIF);
    qel::Bstr name;
    img->get_SourceFileName(name.out());
    EXPECT_EQ(name.utf8(), "a.jpg");

    LONG w = 0, h = 0;
    auto thumb = image();
    auto m4 = m.as<IZOPMediaControl4>();
    EXPECT_EQ(m4->ReadThumbnail2(1, thumb.get(), &id, &w, &h), S_OK);
    EXPECT_EQ(w, 0);  // no size limit in force

    // Two files give positions 0 and 1, so 2 is refused as argument 1.
    EXPECT_EQ(m->ReadImage(2, 0, 0, img.get(), &id), E_FAIL);
    EXPECT_EQ(errorCode(m.get()), ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
    // The control is passed as the target: a valid object but no image, hence the complaint about
    // argument 2.
    EXPECT_EQ(m->ReadThumbnailImage(0, m.get(), &id), E_FAIL);
    EXPECT_EQ(errorCode(m.get()), ZOPErrorCode(ZOP_ERR_INVALID_ARG, 2));
    // A file taken away after the list was made.
    std::filesystem::remove(folder / "b.jpg");
    // The list is not refreshed, so position 1 still means b.jpg and the loss shows only when the
    // file is read. The low word alone is compared below, leaving the upper half open.
    EXPECT_EQ(m->ReadImage(1, 0, 0, img.get(), &id), E_FAIL);
    EXPECT_EQ(errorCode(m.get()) & 0xFFFF, MEDIA_ERR_FILE_GONE);
}

TEST_F(MediaListTest, PictureCDListsItsDCFPicturesOnly) {
    offerDCFComponent();
    const auto cd = root() / "cd";
    setDrive('H', cd);
    for (const char* f :
         {"DCIM/100ABCDE/ABCD0001.JPG", "DCIM/100ABCDE/ABCD0002.TIF", "DCIM/misc.jpg", "top.jpg"})
        touch(cd, f);
    const auto mounts = root() / "mounts";
    // One line in the form of the system's mount table: device, mount point, file system type,
    // options. The iso9660 type presents the folder as a disc.
    std::ofstream(mounts) << "/dev/sr0 " << cd.string() << " iso9660 ro 0 0\n";
    ASSERT_EQ(::setenv("QEL_MEDIA_MOUNTS", mounts.c_str(), 1), 0);
    // For 35 the tens digit is 3, so the list keeps just the DCF JPEG and even the DCF-named TIF
    // is left out. For 350 the tens digit is 5 and the disc is listed like a card: DCF pictures
    // first, then top.jpg from the root ahead of the file in its subfolder.
    struct Case {
        int value;  // at offset 2 of Image.inf: its tens digit 3 or 4 marks a picture CD
        std::vector<std::string> listed;
    } cases[] = {
        {35, {"DCIM\\100ABCDE\\ABCD0001.JPG"}},
        {350,
         {"DCIM\\100ABCDE\\ABCD0001.JPG", "DCIM\\100ABCDE\\ABCD0002.TIF", "top.jpg",
          "DCIM\\misc.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The value is stored low byte first: 350 is 0x015E, written as 0x5E then 0x01. touch
        // overwrites the file of the previous round, and a new control then looks at the changed
        // disc.
        touch(cd, "IMAGE.INF", Bytes{1, 0, uint8_t(c.value & 0xFF), uint8_t(c.value >> 8)});
        auto m = media();
        ASSERT_EQ(m->SetCurrentDrive(bstr("H:").get()), S_OK);
        EXPECT_EQ(names(m.get()), c.listed);
    }
    ::unsetenv("QEL_MEDIA_MOUNTS");
}

}  // namespace
