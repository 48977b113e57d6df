/*
 * Holds a file pointer and two node lists that no method fills. Each operation returns a fixed
 * result without moving any data. Apart from closing the file on destruction, only pos and seek
 * reach it.
 */
#include "BCSerialize.h"

#include <cstdlib>

BCSerialize::BCSerialize(IBFile* file)
    : m_Open(new BList<BSerializeNode*>), m_File(file), m_Buffer(nullptr), m_BufferSize(0), m_BufferPos(0),
      m_Other(new BList<BSerializeNode*>)
{
}

// The file is closed here but not deleted.
BCSerialize::~BCSerialize()
{
    std::free(m_Buffer);
    if (m_File)
        m_File->Close();
    delete m_Open;
    delete m_Other;
}

bool BCSerialize::Init(bool)
{
    return false;
}

bool BCSerialize::BeginSave(uint32_t)
{
    return true;
}

bool BCSerialize::EndSave()
{
    return true;
}

bool BCSerialize::BeginLoad(uint32_t, BSerializeNode*)
{
    return true;
}

bool BCSerialize::EndLoad()
{
    return true;
}

bool BCSerialize::Append(void*, uint32_t)
{
    return true;
}

bool BCSerialize::AppendString(BString&)
{
    return true;
}

bool BCSerialize::AppendToFile(uint8_t*, uint32_t)
{
    return true;
}

bool BCSerialize::Get(void*, uint32_t)
{
    return true;
}

bool BCSerialize::GetString(BString&)
{
    return true;
}

uint64_t BCSerialize::pos()
{
    return m_File ? m_File->Tell() : 0;
}

// Reports true whether or not there is a file to move.
bool BCSerialize::seek(long long offset)
{
    if (m_File)
        m_File->Seek(uint64_t(offset));
    return true;
}

bool BCSerialize::Load(BICallback*)
{
    return true;
}

bool BCSerialize::Save(IBFile*)
{
    return true;
}

uint32_t BCSerialize::GetScanType()
{
    return 0;
}
