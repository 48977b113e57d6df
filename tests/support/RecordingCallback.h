#pragma once

// A BICallback that records what the engine reports: the found files of type
// 1 and the progress records of type 3. `filter` and `stop` steer the engine.

#include "engine/BCInterface.h"

#include <functional>
#include <vector>

namespace testsupport {

class RecordingCallback : public BICallback {
public:
    virtual ~RecordingCallback() = default;

    std::vector<void*> files;
    std::vector<BCProgress> progress;
    std::function<bool(void*)> filter;
    bool stop = false;

    void Callback(IBDevice*, BCallbackType type, void* data) override
    {
        if (type == BCT_FileAdded)
            files.push_back(data);
        else if (type == BCT_Progress && data)
            progress.push_back(*static_cast<BCProgress*>(data));
    }
    bool IsStop() override { return stop; }
    bool Filter(void* file) override { return filter && filter(file); }
    bool IsPause() override { return false; }
};

} // namespace testsupport
