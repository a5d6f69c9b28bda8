// The save asks for check states from its worker while the user toggles check boxes on the UI
// thread: every answer is a state the folder really had, and the count stays within its bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FolderRecords.h"

TEST(FolderCheckStateThreads, AWorkerAsksWhileTheUiThreadToggles)
{
    FolderRecords records;
    constexpr int kFolders = 64;
    records.SetRootItem(reinterpret_cast<HTREEITEM>(1));
    for (int i = 0; i < kFolders; ++i) {
        itemsintreeview& folder = records.AddFolder(reinterpret_cast<HTREEITEM>(100 + i), reinterpret_cast<HTREEITEM>(1),
                                                    CString(QString::number(i)), ITEM_KIND_MAIL, 0x8000 + i, 0x8022);
        records.FileMail(folder, PostedMailHeader{});
    }

    std::atomic<bool> done{false};
    std::atomic<int> badAnswers{0};
    std::atomic<int> asked{0};
    std::thread save([&] {
        while (!done.load()) {
            for (int i = 0; i < kFolders; ++i) {
                const int32_t state = records.FolderCheckState(0x8000 + i, 0x8022, false, false);
                const int32_t byId = records.FolderCheckStateById(0x8000 + i, 0x8022, false);
                if (state < 1 || state > 3 || byId < 1 || byId > 3)
                    ++badAnswers;
            }
            const int64_t count = records.CountItemsToSave();
            if (count < 0 || count > kFolders)
                ++badAnswers;
            ++asked;
        }
    });
    for (int round = 0; round < 2000 || asked.load() < 10; ++round)
        for (int i = 0; i < kFolders; ++i)
            records.SetCheckState(reinterpret_cast<HTREEITEM>(100 + i), 1 + (round + i) % 3);
    done = true;
    save.join();
    EXPECT_EQ(badAnswers.load(), 0);
    EXPECT_GE(asked.load(), 10);
}
