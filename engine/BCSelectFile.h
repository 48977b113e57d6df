#pragma once

// The folders and files that a selection tree has checked, shared by every
// device and file manager of the process. The file manager keeps the lists in
// step whenever it sets a record's check state.

#include "BCString.h"
#include "BCTypes.h"

#include <cstdint>
#include <vector>

class BCSelectFile {
public:
    // Folders in state 1 or 2 and files in state 2, in the order they were
    // checked; an id checked twice is listed twice.
    static BList<void*> m_FolderIDList;
    static BList<void*> m_FileIDList;

    // State 1 or 2 lists a folder, state 2 a file; state 0 removes the first
    // occurrence; other states change nothing.
    static void AndFileID(void* id, BUITreeState state);
    // Null when i is not below the count.
    static void* GetSelectFileID(uint32_t i);
    static uint32_t GetSelectFileCount();
    static uint64_t GetAllSelectFileSize();
    // Every listed record back to state 0, then both lists empty.
    static void ClearSelectFileID();

    static bool IsEmpty();
    // Drops every entry of records about to be freed, so that no list keeps
    // the address of a freed record. `ids` must be sorted.
    static void ForgetFileIDs(const std::vector<void*>& ids);
};
