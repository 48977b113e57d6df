#include "BCNet.h"

// Not connected to any service yet: every call answers as a failed request.

BCOPClent* BCOPClent::GetInstance()
{
    static BCOPClent client;
    return &client;
}

bool BCOPClent::InitNet(const char16_t*, short)
{
    return false;
}

bool BCOPClent::BCOpen(const char*, int& handle)
{
    handle = -1;
    return false;
}

int BCOPClent::BCRead(int, char*, int)
{
    return 0;
}

int BCOPClent::BCReadEx(int, char*, int, int64_t)
{
    return 0;
}

bool BCOPClent::BCSeek(int, int64_t)
{
    return false;
}

uint64_t BCOPClent::BCTell(int)
{
    return 0;
}

bool BCOPClent::BCClose(int)
{
    return false;
}

uint64_t BCOPClent::BCSize(int, OPType)
{
    return 0;
}

bool BCOPClent::BCGetVolumeShowName(char16_t*, int)
{
    return false;
}

bool BCOPClent::BCIsCDRom(const char*)
{
    return false;
}

bool LinkDiskAssistant(const char16_t*, uint16_t)
{
    return false;
}
