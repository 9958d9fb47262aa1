#include <gtest/gtest.h>

#include "qel/testsupport/temp_station_root.h"
#include "test_dialog.h"

namespace qel::ui {
namespace {

class ListTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dialog.Create());
        jobs = dialog.GetListCtrl(test::kJobs);
        history = dialog.GetListCtrl(test::kHistory);
        ASSERT_TRUE(jobs && history);
        for (auto* l : {jobs, history}) {
            l->InsertColumn(0, "File name", LVCFMT_LEFT, 160);
            l->InsertColumn(1, "Folder", LVCFMT_LEFT, 60);
            l->InsertColumn(2, "Status", LVCFMT_LEFT, 220);
            for (int i = 0; i < 4; ++i) {
                const int row = l->InsertItem(l->GetItemCount(), "f" + std::to_string(i));
                l->SetItemText(row, 2, "Waiting");
                l->SetItemData(row, DWORD_PTR(i + 1));
            }
        }
    }
    Dialog dialog{test::testTemplate()};
    ListCtrl* jobs = nullptr;
    ListCtrl* history = nullptr;
};

TEST_F(ListTest, RowsAndCells) {
    EXPECT_EQ(jobs->GetItemCount(), 4);
    EXPECT_EQ(jobs->GetItemText(2, 0), "f2");
    EXPECT_EQ(jobs->GetItemText(2, 1), "");
    EXPECT_EQ(jobs->GetItemData(3), 4u);
    // Past-the-end inserts append; bad rows and columns are refused, not crashes.
    EXPECT_EQ(jobs->InsertItem(99, "tail"), 4);
    EXPECT_EQ(jobs->InsertItem(-1, "x"), -1);
    EXPECT_EQ(jobs->InsertItem(0, "head"), 0);
    EXPECT_EQ(jobs->GetItemText(1, 0), "f0");
    EXPECT_FALSE(jobs->SetItemText(6, 0, "x"));
    EXPECT_FALSE(jobs->SetItemText(0, 3, "x"));
    EXPECT_EQ(jobs->GetItemText(-1, 0), "");
    EXPECT_EQ(jobs->GetItemData(42), 0u);
    // Trimming as the refreshes do: delete at index count while longer.
    while (jobs->GetItemCount() > 2) jobs->DeleteItem(2);
    EXPECT_EQ(jobs->GetItemText(1, 0), "f0");
    EXPECT_FALSE(jobs->DeleteItem(2));
    EXPECT_TRUE(jobs->DeleteAllItems());
    EXPECT_EQ(jobs->GetItemCount(), 0);
}

TEST_F(ListTest, SelectionRules) {
    jobs->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    jobs->SetItemState(3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(jobs->GetSelectedRows(), (std::vector<int>{1, 3}));
    jobs->SetItemState(0, LVIS_FOCUSED, LVIS_FOCUSED);  // the focus moves, the selection stays
    EXPECT_EQ(jobs->GetItemState(3, LVIS_FOCUSED | LVIS_SELECTED), LVIS_SELECTED);
    EXPECT_EQ(jobs->GetItemState(0, LVIS_FOCUSED), LVIS_FOCUSED);
    jobs->SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);  // select all
    EXPECT_EQ(jobs->GetSelectedCount(), 4);
    jobs->SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);  // clear all
    EXPECT_EQ(jobs->GetSelectedCount(), 0);
    EXPECT_EQ(jobs->GetItemState(0, LVIS_FOCUSED), 0u);

    // A single-selection list keeps one row, whatever the code or the user asks.
    history->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    history->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(history->GetSelectedRows(), (std::vector<int>{2}));
    history->SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(history->GetSelectedCount(), 1);
    history->userSelect({0, 3});
    EXPECT_EQ(history->GetSelectedRows(), (std::vector<int>{0}));

    // A list that takes no input is never selected by the user.
    auto* printers = dialog.GetListCtrl(test::kPrinters);
    printers->InsertColumn(0, "Printer number");
    printers->InsertItem(0, "");
    printers->userSelect({0});
    EXPECT_EQ(printers->GetSelectedCount(), 0);
}

TEST_F(ListTest, RefreshKeepsSelectionByKey) {
    // The refresh pattern of the job lists: snapshot the selected (name, data), rewrite the rows
    // from the file, reselect one row per snapshot entry.
    jobs->SetItemText(1, 0, "a.jpg");
    jobs->SetItemData(1, 1);
    jobs->SetItemText(2, 0, "a.jpg");
    jobs->SetItemData(2, 2);
    jobs->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    jobs->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    std::vector<std::pair<std::string, DWORD_PTR>> snapshot;
    for (int r : jobs->GetSelectedRows())
        snapshot.emplace_back(jobs->GetItemText(r, 0), jobs->GetItemData(r));
    // The file now holds f0, a.jpg of folder 2, f3: a.jpg of folder 1 has left.
    const std::vector<std::pair<std::string, DWORD_PTR>> file = {
        {"f0", 1}, {"a.jpg", 2}, {"f3", 4}};
    std::vector<int> reselect;
    for (int i = 0; i < int(file.size()); ++i) {
        if (i >= jobs->GetItemCount()) jobs->InsertItem(i, file[size_t(i)].first);
        jobs->SetItemText(i, 0, file[size_t(i)].first);
        jobs->SetItemData(i, file[size_t(i)].second);
        for (auto it = snapshot.begin(); it != snapshot.end(); ++it)
            if (*it == file[size_t(i)]) {
                reselect.push_back(i);
                snapshot.erase(it);
                break;
            }
    }
    jobs->SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    for (int r : reselect) jobs->SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
    while (jobs->GetItemCount() > int(file.size())) jobs->DeleteItem(int(file.size()));
    EXPECT_EQ(jobs->GetSelectedRows(), (std::vector<int>{1}));
    EXPECT_EQ(jobs->GetItemData(1), 2u);
}

TEST_F(ListTest, ColumnsWidthsAndOrder) {
    EXPECT_EQ(jobs->GetColumnCount(), 3);
    EXPECT_EQ(jobs->GetColumnWidth(2), 220);
    EXPECT_EQ(jobs->GetColumnWidth(7), 0);
    EXPECT_EQ(jobs->GetColumnOrderArray(), (std::vector<int>{0, 1, 2}));
    jobs->userSetColumnOrder({2, 0, 1});  // a header drag
    jobs->userSetColumnWidth(0, 95);      // a divider drag
    EXPECT_EQ(jobs->GetColumnOrderArray(), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(jobs->GetColumnWidth(0), 95);
    EXPECT_FALSE(jobs->SetColumnOrderArray({0, 0, 1}));
    EXPECT_FALSE(jobs->SetColumnOrderArray({0, 1}));
    EXPECT_TRUE(jobs->SetColumnOrderArray({1, 2, 0}));
    // A column inserted in front moves the texts and the order along.
    jobs->InsertColumn(0, "No.", LVCFMT_RIGHT, 30);
    EXPECT_EQ(jobs->GetItemText(0, 1), "f0");
    EXPECT_EQ(jobs->GetItemText(0, 3), "Waiting");
    EXPECT_EQ(jobs->GetColumnOrderArray(), (std::vector<int>{0, 2, 3, 1}));
    jobs->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
    EXPECT_EQ(jobs->GetExtendedStyle(),
              LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
}

}  // namespace
}  // namespace qel::ui
