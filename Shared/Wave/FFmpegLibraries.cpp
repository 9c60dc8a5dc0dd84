#include "Wave/FFmpegLibraries.h"

#include <ZVKDevice/ZVKLog.h>

#include <dlfcn.h>

#include <string>

namespace FFmpeg {

#define ZVK_FFMPEG_DEFINE(library, name) decltype(&::name) name = nullptr;
ZVK_FFMPEG_FUNCTIONS(ZVK_FFMPEG_DEFINE)
#undef ZVK_FFMPEG_DEFINE

namespace {

constexpr size_t LargestAllocation = 128 << 20;

// The library of the major version the converter was built against; never unloaded.
void *openLibrary(const char *name, int major)
{
    const std::string file = std::string("lib") + name + ".so." + std::to_string(major);
    void *handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        ZVKLog("FFMPEG :: " + std::string(::dlerror()));
    return handle;
}

template <typename Function>
bool resolve(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function)
        ZVKLog("FFMPEG :: no " + std::string(name));
    return function != nullptr;
}

bool loadAll()
{
    void *const avutil = openLibrary("avutil", LIBAVUTIL_VERSION_MAJOR);
    void *const avcodec = openLibrary("avcodec", LIBAVCODEC_VERSION_MAJOR);
    void *const avformat = openLibrary("avformat", LIBAVFORMAT_VERSION_MAJOR);
    void *const swresample = openLibrary("swresample", LIBSWRESAMPLE_VERSION_MAJOR);
    if (!avutil || !avcodec || !avformat || !swresample)
        return false;
    bool complete = true;
#define ZVK_FFMPEG_RESOLVE(library, name) complete = resolve(library, #name, name) && complete;
    ZVK_FFMPEG_FUNCTIONS(ZVK_FFMPEG_RESOLVE)
#undef ZVK_FFMPEG_RESOLVE
    // A demuxer sizes some tables by the counts a header claims before it reads them: a
    // few bytes of MP4 can ask for gigabytes at once. No audio file needs one block this
    // large, so FFmpeg refuses such a request and the file is refused with it.
    if (complete)
        av_max_alloc(LargestAllocation);
    return complete;
}

} // namespace

bool load()
{
    static const bool loaded = loadAll();
    return loaded;
}

} // namespace FFmpeg
