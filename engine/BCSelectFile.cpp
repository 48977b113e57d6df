/*
 * Keeps two process-wide lists of checked record addresses, one for folders and one for files,
 * which AndFileID updates as check states change. BFileInfor::IsDirectory decides which list a
 * record joins. Indexing and the size total read only the file list. ForgetFileIDs must run before
 * records are freed, so that no list keeps a freed address.
 */
#include "BCSelectFile.h"

#include "BFileInfor.h"

#include <algorithm>

BList<void*> BCSelectFile::m_FolderIDList;
BList<void*> BCSelectFile::m_FileIDList;

namespace {

void RemoveFirst(BList<void*>& list, void* id)
{
    for (uint32_t i = 0; i < list.Count(); ++i) {
        if (list.GetAt(i) == id) {
            list.RemoveAt(i);
            return;
        }
    }
}

// Survivors keep their order. When nothing matched, the list is left alone rather than rebuilt,
// which saves freeing and reallocating every node.
void RemoveAll(BList<void*>& list, const std::vector<void*>& sorted)
{
    std::vector<void*> kept;
    kept.reserve(list.Count());
    for (auto* node = list.Head(); node; node = node->next)
        if (!std::binary_search(sorted.begin(), sorted.end(), node->value))
            kept.push_back(node->value);
    if (kept.size() == list.Count())
        return;
    list.Clear();
    for (void* id : kept)
        list.Add(id);
}

} // namespace

void BCSelectFile::AndFileID(void* id, BUITreeState state)
{
    BList<void*>& list = BFileInfor::IsDirectory(static_cast<BFileInfor*>(id)) ? m_FolderIDList : m_FileIDList;
    // A file in the partly state matches neither branch, so its list is left unchanged.
    const bool listed = &list == &m_FolderIDList ? (state == BUTS_Partly || state == BUTS_Checked)
                                                  : state == BUTS_Checked;
    if (listed)
        list.Add(id);
    else if (state == BUTS_Unchecked)
        RemoveFirst(list, id);
}

void* BCSelectFile::GetSelectFileID(uint32_t i)
{
    return i < m_FileIDList.Count() ? m_FileIDList.GetAt(i) : nullptr;
}

uint32_t BCSelectFile::GetSelectFileCount()
{
    return m_FileIDList.Count();
}

uint64_t BCSelectFile::GetAllSelectFileSize()
{
    uint64_t total = 0;
    // Duplicate entries are each counted, so a file checked twice adds its size twice.
    for (auto* node = m_FileIDList.Head(); node; node = node->next)
        if (node->value)
            total += static_cast<BFileInfor*>(node->value)->size;
    return total;
}

void BCSelectFile::ClearSelectFileID()
{
    for (BList<void*>* list : {&m_FileIDList, &m_FolderIDList}) {
        for (auto* node = list->Head(); node; node = node->next)
            if (node->value)
                static_cast<BFileInfor*>(node->value)->uiState = BUTS_Unchecked;
        list->Clear();
    }
}

bool BCSelectFile::IsEmpty()
{
    return m_FileIDList.Count() == 0 && m_FolderIDList.Count() == 0;
}

void BCSelectFile::ForgetFileIDs(const std::vector<void*>& ids)
{
    if (ids.empty())
        return;
    RemoveAll(m_FileIDList, ids);
    RemoveAll(m_FolderIDList, ids);
}
