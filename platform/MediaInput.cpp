/*
 * Opens a media file, or bytes already in memory, through libavformat with its own reading. The
 * Read and Seek callbacks serve bytes from m_source: either a descriptor through ReadAt or a
 * memory block. The source's owner pointer lets Read and the interrupt callback check one
 * deadline. Open and OpenBytes fill the source and then call Start, which limits the demuxers,
 * refuses every further open and protocol, and probes the streams. Library errors are kept per
 * thread, so MediaErrorText can add the last one to a code's text. Describe, BestStream and
 * CoverPicture then read the opened format context.
 */
#include "platform/MediaInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "platform/CacheFiles.h"

namespace platform {

// Passed to avformat_open_input as format_whitelist; a file whose format is not named here fails
// to open.
const char* const kMediaDemuxers = "mov,matroska,webm,mpegts,flv,aac,mp3,ogg,wav,flac,ac3,eac3,mpeg,avi,asf";

namespace {

// Allocated with av_malloc because the AVIO context takes it over; the destructor frees it through
// m_io->buffer.
constexpr int kIoBufferSize = 64 * 1024;

// Per thread, so opens on different threads never attach each other's messages.
thread_local std::string t_lastMessage;

// Installed as the library's log callback. It keeps only AV_LOG_ERROR and more severe levels
// (lower numbers), with trailing line ends removed. A line that comes out empty leaves the
// previous message in place.
void KeepLibraryMessage(void* context, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_ERROR) return;
    char line[512];
    int printPrefix = 1;
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) t_lastMessage = text;
}

// A demuxer never opens anything by name: no second file, no address.
int RefuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Nonzero makes libavformat give up on blocking work once the deadline has passed.
int Interrupted(void* opaque) { return static_cast<const MediaInput*>(opaque)->OutOfTime() ? 1 : 0; }

}  // namespace

// The callback is installed once per process. The message is cleared on every call, so text from
// an earlier open on this thread is never added to a later error.
void InitMediaLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(KeepLibraryMessage); });
    t_lastMessage.clear();
}

std::string MediaErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string result(text);
    if (!t_lastMessage.empty()) result += " (" + t_lastMessage + ")";
    return result;
}

MediaInput::~MediaInput() {
    if (m_format != nullptr) avformat_close_input(&m_format);
    if (m_io != nullptr) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    CloseDescriptor(m_source.descriptor);
}

// Example: a request for 65536 bytes at position 100 of a 150-byte memory source copies 50 bytes
// and moves position to 150. The next call then returns AVERROR_EOF. Past the deadline,
// AVERROR_EXIT stops the read.
int MediaInput::Read(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<Source*>(opaque);
    if (source->owner->OutOfTime()) return AVERROR_EXIT;
    if (size <= 0) return 0;
    const auto position = static_cast<std::uint64_t>(source->position);
    if (position >= source->size) return AVERROR_EOF;
    long long got = 0;
    if (source->descriptor >= 0) {
        got = ReadAt(source->descriptor, position, buffer, static_cast<std::size_t>(size), source->size);
        if (got < 0) return AVERROR(EIO);
    } else {
        got = static_cast<long long>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), source->size - position));
        std::memcpy(buffer, source->bytes + position, static_cast<std::size_t>(got));
    }
    if (got == 0) return AVERROR_EOF;  // the file has shrunk since it was opened
    source->position += got;
    return static_cast<int>(got);
}

// AVSEEK_FORCE is stripped so that the whence comparisons below see the plain mode. AVSEEK_SIZE
// only asks for the length, clamped to fit int64. Positions past the end are accepted, and Read
// then reports EOF there.
std::int64_t MediaInput::Seek(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<Source*>(opaque);
    whence &= ~AVSEEK_FORCE;
    const auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(source->size, INT64_MAX));
    if (whence == AVSEEK_SIZE) return size;
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = source->position;
    else if (whence == SEEK_END) base = size;
    else if (whence != SEEK_SET) return AVERROR(EINVAL);
    // Refuses overflow and negative targets: SEEK_CUR with offset -10 at position 5 would give -5,
    // so EINVAL.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
    source->position = base + offset;
    return source->position;
}

// Always false when no time budget was given.
bool MediaInput::OutOfTime() const { return m_hasDeadline && std::chrono::steady_clock::now() >= m_deadline; }

std::string MediaInput::Open(const std::wstring& path, const MediaInputLimits& limits) {
    // With links refused, a path naming a symbolic link comes back as kNotRegular.
    const RegularFile file = OpenRegularFile(path, LinkPolicy::kRefuse);
    if (file.descriptor < 0) {
        switch (file.error) {
        case OpenError::kMissing: return "No such file or directory";
        case OpenError::kNotRegular: return "not a regular file (a symbolic link, a folder, a FIFO or a device)";
        default: return "the system refused to open it";
        }
    }
    m_source.descriptor = file.descriptor;
    m_source.size = file.size;
    return Start(limits);
}

std::string MediaInput::OpenBytes(const unsigned char* bytes, std::size_t size, const MediaInputLimits& limits) {
    m_source.bytes = bytes;
    // Null bytes count as an empty source, so Read reports EOF at once instead of copying from
    // null.
    m_source.size = bytes != nullptr ? size : 0;
    return Start(limits);
}

std::string MediaInput::Start(const MediaInputLimits& limits) {
    InitMediaLibraries();
    m_source.owner = this;
    // Example: a budget of 2.5 gives a deadline 2.5 seconds from now; zero or less means none.
    if (limits.timeBudgetSeconds > 0) {
        m_hasDeadline = true;
        m_deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(limits.timeBudgetSeconds));
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) return "out of memory";
    // A write flag of 0 and no write callback make the context read-only.
    m_io = avio_alloc_context(buffer, kIoBufferSize, 0, &m_source, Read, nullptr, Seek);
    if (m_io == nullptr) {
        av_free(buffer);
        return "out of memory";
    }
    m_format = avformat_alloc_context();
    if (m_format == nullptr) return "out of memory";
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A demuxer asking for a further file by name gets EPERM.
    m_format->io_open = RefuseToOpen;
    m_format->interrupt_callback.callback = Interrupted;
    m_format->interrupt_callback.opaque = this;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kMediaDemuxers, 0);
    // Nothing is reached by address: even a demuxer given a URL has no protocol to open it with.
    av_dict_set(&options, "protocol_whitelist", "", 0);
    if (limits.probeBytes > 0) av_dict_set_int(&options, "probesize", limits.probeBytes, 0);
    if (limits.analyzeMicroseconds > 0) av_dict_set_int(&options, "analyzeduration", limits.analyzeMicroseconds, 0);
    // The name is empty because every byte comes through m_io.
    int result = avformat_open_input(&m_format, "", nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
        // The library has freed the context by now; setting it to null keeps the destructor from
        // closing it a second time.
        m_format = nullptr;  // freed by the failed open
        if (OutOfTime()) return "it took longer than its time allows";
        // Refused by the list of formats, or understood by none.
        if (result == AVERROR_INVALIDDATA || t_lastMessage.find("whitelist") != std::string::npos)
            return "not a media file the program reads";
        return MediaErrorText(result);
    }
    result = avformat_find_stream_info(m_format, nullptr);
    if (result < 0) return OutOfTime() ? "it took longer than its time allows" : MediaErrorText(result);
    return {};
}

// A cover picture is not a video track, so -1 is returned even when it is the best match.
int MediaInput::BestStream(AVMediaType type) const {
    if (m_format == nullptr) return -1;
    const int index = av_find_best_stream(m_format, type, -1, -1, nullptr, 0);
    if (index < 0) return -1;
    if (m_format->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC) return -1;
    return index;
}

// The first attached picture that actually carries bytes; -1 when there is none.
int MediaInput::CoverPicture() const {
    if (m_format == nullptr) return -1;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVStream* stream = m_format->streams[i];
        if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && stream->attached_pic.size > 0)
            return static_cast<int>(i);
    }
    return -1;
}

MediaInfo MediaInput::Describe() const {
    MediaInfo info;
    if (m_format == nullptr) return info;
    info.formatName = m_format->iformat->name;
    const int video = BestStream(AVMEDIA_TYPE_VIDEO);
    const int audio = BestStream(AVMEDIA_TYPE_AUDIO);
    if (video >= 0) {
        const AVCodecParameters* parameters = m_format->streams[video]->codecpar;
        info.hasVideo = true;
        info.videoCodec = avcodec_get_name(parameters->codec_id);
        info.width = std::max(0, parameters->width);
        info.height = std::max(0, parameters->height);
    }
    if (audio >= 0) {
        info.hasAudio = true;
        info.audioCodec = avcodec_get_name(m_format->streams[audio]->codecpar->codec_id);
    }
    // Example: a container duration of 90000000 in AV_TIME_BASE units (microseconds) gives 90.0
    // seconds.
    if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
        info.durationSeconds = static_cast<double>(m_format->duration) / AV_TIME_BASE;
    // Else the longest track's, as far as the container tells it.
    for (unsigned i = 0; m_format->duration == AV_NOPTS_VALUE || m_format->duration <= 0; ++i) {
        if (i >= m_format->nb_streams) break;
        const AVStream* stream = m_format->streams[i];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            info.durationSeconds = std::max(info.durationSeconds, stream->duration * av_q2d(stream->time_base));
    }
    // Set even when neither video nor audio was found.
    info.ok = true;
    return info;
}

}  // namespace platform
