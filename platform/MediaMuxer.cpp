#include "platform/MediaMuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/FileSystem.h"
#include "platform/MediaInput.h"
#include "platform/TempFileJournal.h"

namespace platform {

namespace {

constexpr int kIoBufferSize = 64 * 1024;

void InitLibraries() { InitMediaLibraries(); }
std::string ErrorText(int code) { return MediaErrorText(code); }

std::string Shown(const std::wstring& path) { return NativePath(path); }

// --- Reading back: the output, for the muxer's second pass ---

struct FileReader {
    int descriptor = -1;
    std::int64_t position = 0;
};

int ReadFromFile(void* opaque, std::uint8_t* buffer, int size) {
    auto* file = static_cast<FileReader*>(opaque);
    for (;;) {
        const ssize_t got = ::pread(file->descriptor, buffer, static_cast<std::size_t>(size), file->position);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return AVERROR(errno);
        if (got == 0) return AVERROR_EOF;
        file->position += got;
        return static_cast<int>(got);
    }
}

std::int64_t SizeOf(int descriptor) {
    struct stat st;
    if (::fstat(descriptor, &st) != 0) return AVERROR(errno);
    return st.st_size;
}

std::int64_t SeekTo(std::int64_t& position, int descriptor, std::int64_t offset, int whence) {
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return SizeOf(descriptor);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = position;
    } else if (whence == SEEK_END) {
        base = SizeOf(descriptor);
        if (base < 0) return base;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
    position = base + offset;
    return position;
}

std::int64_t SeekInFile(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<FileReader*>(opaque);
    return SeekTo(file->position, file->descriptor, offset, whence);
}

// A custom I/O context over a file descriptor (not owned), freed with its buffer.
struct IoContextFree {
    void operator()(AVIOContext* context) const {
        if (context == nullptr) return;
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
using IoContext = std::unique_ptr<AVIOContext, IoContextFree>;

// An input file opened for demuxing, its streams known.
using Demuxer = MediaInput;

double DurationOf(const AVFormatContext* format) {
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return static_cast<double>(format->duration) / AV_TIME_BASE;
    double longest = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            longest = std::max(longest, stream->duration * av_q2d(stream->time_base));
    }
    return longest;
}

// --- Writing: a file of the program's own beside the target ---

struct FileWriter {
    int descriptor = -1;
    std::int64_t position = 0;
    std::int64_t size = 0;
    int error = 0;  // errno of the first failed write
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const std::uint8_t*;
#else
using WriteBuffer = std::uint8_t*;
#endif

int WriteToFile(void* opaque, WriteBuffer buffer, int size) {
    auto* file = static_cast<FileWriter*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(file->descriptor, buffer + done, static_cast<std::size_t>(size - done),
                                     file->position);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            file->error = put < 0 ? errno : ENOSPC;
            return AVERROR(file->error);
        }
        done += static_cast<int>(put);
        file->position += put;
    }
    file->size = std::max(file->size, file->position);
    return done;
}

std::int64_t SeekInOutput(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<FileWriter*>(opaque);
    return SeekTo(file->position, file->descriptor, offset, whence);
}

// The muxer's second pass (moving the MP4 index to the front) reads back
// what it wrote: the only file it may open by name is the output itself.
int ReopenOutput(AVFormatContext* format, AVIOContext** io, const char* url, int flags, AVDictionary**) {
    const auto* writer = static_cast<const FileWriter*>(format->opaque);
    if (writer == nullptr || (flags & AVIO_FLAG_WRITE) || format->url == nullptr || std::strcmp(url, format->url) != 0)
        return AVERROR(EPERM);
    auto reader = std::make_unique<FileReader>();
    reader->descriptor = writer->descriptor;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) return AVERROR(ENOMEM);
    *io = avio_alloc_context(buffer, kIoBufferSize, 0, reader.get(), ReadFromFile, nullptr, SeekInFile);
    if (*io == nullptr) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    reader.release();
    return 0;
}

int CloseReopened(AVFormatContext*, AVIOContext* io) {
    if (io == nullptr) return 0;
    delete static_cast<FileReader*>(io->opaque);
    IoContextFree()(io);
    return 0;
}

// The temporary file the output is written to, removed unless it was put
// in place.
class BesideFile {
public:
    explicit BesideFile(const std::wstring& target) : m_target(NativePath(target)) {
        if (m_target.empty() || m_target.back() == '/') return;
        const std::size_t slash = m_target.rfind('/');
        std::string pattern = (slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1)) +
                              ".vantrel-XXXXXX";
        const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (descriptor < 0) {
            m_openError = errno;
            return;
        }
        // mkstemp makes the file private; a saved file gets the usual mode.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(descriptor, 0666 & ~mask);
        writer.descriptor = descriptor;
        m_temporary = pattern;
        m_note = TempFileJournal::Note(WidePath(m_temporary));
    }
    ~BesideFile() {
        if (writer.descriptor >= 0) ::close(writer.descriptor);
        if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    }
    BesideFile(const BesideFile&) = delete;
    BesideFile& operator=(const BesideFile&) = delete;

    bool IsOpen() const { return writer.descriptor >= 0; }
    int OpenError() const { return m_openError; }

    // Empty on success, else what went wrong.
    std::string PutInPlace() {
        if (::fsync(writer.descriptor) != 0 && errno != EINVAL) return std::string("cannot write: ") + std::strerror(errno);
        const bool closed = ::close(writer.descriptor) == 0;
        writer.descriptor = -1;
        if (!closed) return std::string("cannot write: ") + std::strerror(errno);
        // A hard link fails when the name is taken, with no window in which
        // a file that appeared meanwhile could be replaced.
        if (::link(m_temporary.c_str(), m_target.c_str()) != 0) {
            const int error = errno;
            return error == EEXIST ? "a file of that name already exists" : std::strerror(error);
        }
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        m_note.Drop();
        return {};
    }

    FileWriter writer;

private:
    std::string m_target;
    std::string m_temporary;
    int m_openError = 0;
    TempFileJournal::Note m_note;
};

struct MuxerFree {
    void operator()(AVFormatContext* format) const { avformat_free_context(format); }
};

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

bool OneOf(AVCodecID id, std::initializer_list<AVCodecID> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

MuxContainer ContainerFor(const std::vector<AVCodecID>& codecs) {
    const std::initializer_list<AVCodecID> webm = {AV_CODEC_ID_VP8, AV_CODEC_ID_VP9, AV_CODEC_ID_AV1,
                                                   AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS};
    const std::initializer_list<AVCodecID> mp4 = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_AV1,
                                                  AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, AV_CODEC_ID_MP3,
                                                  AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_ALAC};
    const bool needsWebM = std::any_of(codecs.begin(), codecs.end(), [&](AVCodecID id) {
        return OneOf(id, {AV_CODEC_ID_VP8, AV_CODEC_ID_VP9, AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS});
    });
    const auto allIn = [&](std::initializer_list<AVCodecID> set) {
        return std::all_of(codecs.begin(), codecs.end(), [&](AVCodecID id) { return OneOf(id, set); });
    };
    if (needsWebM) return allIn(webm) ? MuxContainer::WebM : MuxContainer::Matroska;
    return allIn(mp4) ? MuxContainer::Mp4 : MuxContainer::Matroska;
}

// One stream copied into the output.
struct CopiedStream {
    Demuxer* input = nullptr;
    int inputIndex = -1;
    AVStream* output = nullptr;
    std::int64_t lastDts = AV_NOPTS_VALUE;   // in the output's time base
    std::int64_t nextTime = AV_NOPTS_VALUE;  // where the next packet is due, in AV_TIME_BASE
};

// An input's next packet of a copied stream, read ahead so that the
// inputs can be interleaved by time.
struct Lookahead {
    Demuxer* input = nullptr;
    Packet packet;
    bool pending = false;
    bool ended = false;
    // Segments joined end to end may each start their clock afresh (an
    // HLS discontinuity, or segments cut apart by different encoders):
    // in a container whose timestamps may jump, a jump is taken out by
    // shifting the rest of that input, so its tracks play on where they were.
    std::int64_t offset = 0;  // added to every timestamp, in AV_TIME_BASE
};

void TakeOutJumps(Lookahead& lookahead, CopiedStream& stream) {
    AVPacket* packet = lookahead.packet.get();
    const AVStream* in = lookahead.input->Format()->streams[packet->stream_index];
    const bool mayJump = (lookahead.input->Format()->iformat->flags & AVFMT_TS_DISCONT) != 0;
    const std::int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (mayJump && ts != AV_NOPTS_VALUE) {
        std::int64_t time = av_rescale_q(ts, in->time_base, AV_TIME_BASE_Q) + lookahead.offset;
        if (stream.nextTime != AV_NOPTS_VALUE) {
            // Back by more than a tenth of a second, or ahead by more than
            // ten: not the same clock (the thresholds players use).
            const std::int64_t delta = time - stream.nextTime;
            if (delta < -AV_TIME_BASE / 10 || delta > 10LL * AV_TIME_BASE) {
                lookahead.offset -= delta;
                time -= delta;
            }
        }
        stream.nextTime = time + av_rescale_q(std::max<std::int64_t>(packet->duration, 0), in->time_base, AV_TIME_BASE_Q);
    }
    if (lookahead.offset != 0) {
        const std::int64_t shift = av_rescale_q(lookahead.offset, AV_TIME_BASE_Q, in->time_base);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
    }
}

}  // namespace

MediaInfo ProbeMediaFile(const std::wstring& path) {
    InitLibraries();
    MediaInfo info;
    Demuxer input;
    const std::string error = input.Open(path);
    if (!error.empty()) {
        info.error = "cannot read " + Shown(path) + ": " + error;
        return info;
    }
    info = input.Describe();
    return info;
}

MuxResult MuxFiles(const std::vector<std::wstring>& inputs, const std::wstring& output, MuxContainer container,
                   const std::function<bool(double)>& progress) {
    InitLibraries();
    MuxResult result;
    const auto fail = [&](std::string error) {
        result.ok = false;
        result.error = std::move(error);
        return result;
    };
    if (inputs.empty()) return fail("nothing to join");
    struct stat st;
    if (::lstat(NativePath(output).c_str(), &st) == 0) return fail(Shown(output) + ": a file of that name already exists");

    // Open every input; take the first video and the first audio stream found.
    std::vector<std::unique_ptr<Demuxer>> demuxers;
    CopiedStream video, audio;
    for (const std::wstring& path : inputs) {
        auto input = std::make_unique<Demuxer>();
        const std::string error = input->Open(path);
        if (!error.empty()) return fail("cannot read " + Shown(path) + ": " + error);
        for (CopiedStream* wanted : {&video, &audio}) {
            if (wanted->input != nullptr) continue;
            const int index = input->BestStream(wanted == &video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
            if (index < 0) continue;
            wanted->input = input.get();
            wanted->inputIndex = index;
        }
        demuxers.push_back(std::move(input));
    }
    std::vector<CopiedStream*> copied;
    for (CopiedStream* stream : {&video, &audio})
        if (stream->input != nullptr) copied.push_back(stream);
    if (copied.empty()) return fail("the files hold no video and no audio");

    std::vector<AVCodecID> codecs;
    for (const CopiedStream* stream : copied)
        codecs.push_back(stream->input->Format()->streams[stream->inputIndex]->codecpar->codec_id);
    if (container == MuxContainer::Auto) container = ContainerFor(codecs);
    const char* formatName = container == MuxContainer::Mp4 ? "mp4" : container == MuxContainer::WebM ? "webm" : "matroska";
    result.extension = container == MuxContainer::Mp4 ? "mp4" : container == MuxContainer::WebM ? "webm" : "mkv";
    const AVOutputFormat* outputFormat = av_guess_format(formatName, nullptr, nullptr);
    if (outputFormat == nullptr) return fail(std::string("this system's media library cannot write ") + formatName);
    for (AVCodecID codec : codecs) {
        if (avformat_query_codec(outputFormat, codec, FF_COMPLIANCE_NORMAL) == 0)
            return fail(std::string(avcodec_get_name(codec)) + " cannot be stored in " + result.extension);
    }

    BesideFile file(output);
    if (!file.IsOpen())
        return fail("cannot create a file beside " + Shown(output) + ": " + std::strerror(file.OpenError()));

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) return fail("out of memory");
    IoContext io(avio_alloc_context(buffer, kIoBufferSize, 1, &file.writer, nullptr, WriteToFile, SeekInOutput));
    if (!io) {
        av_free(buffer);
        return fail("out of memory");
    }
    // Declared after the I/O context: the muxer goes first.
    AVFormatContext* rawMuxer = nullptr;
    int code = avformat_alloc_output_context2(&rawMuxer, outputFormat, nullptr, "vantrel-output");
    if (code < 0 || rawMuxer == nullptr) return fail("cannot start writing: " + ErrorText(code));
    std::unique_ptr<AVFormatContext, MuxerFree> muxer(rawMuxer);
    muxer->pb = io.get();
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    muxer->opaque = &file.writer;
    muxer->io_open = ReopenOutput;
    muxer->io_close2 = CloseReopened;

    // The output starts where the earliest copied stream starts.
    std::int64_t start = INT64_MAX;
    double duration = 0;
    for (CopiedStream* stream : copied) {
        const AVFormatContext* format = stream->input->Format();
        const AVStream* in = format->streams[stream->inputIndex];
        std::int64_t first = 0;
        if (in->start_time != AV_NOPTS_VALUE)
            first = av_rescale_q(in->start_time, in->time_base, AV_TIME_BASE_Q);
        else if (format->start_time != AV_NOPTS_VALUE)
            first = format->start_time;
        start = std::min(start, first);
        duration = std::max(duration, DurationOf(format));

        stream->output = avformat_new_stream(muxer.get(), nullptr);
        if (stream->output == nullptr) return fail("out of memory");
        code = avcodec_parameters_copy(stream->output->codecpar, in->codecpar);
        if (code < 0) return fail("cannot copy the track: " + ErrorText(code));
        // The input container's tag may mean nothing in the output's.
        stream->output->codecpar->codec_tag = 0;
        stream->output->time_base = in->time_base;
        stream->output->avg_frame_rate = in->avg_frame_rate;
        stream->output->sample_aspect_ratio = in->sample_aspect_ratio;
        if (const AVDictionaryEntry* language = av_dict_get(in->metadata, "language", nullptr, 0))
            av_dict_set(&stream->output->metadata, "language", language->value, 0);
    }

    AVDictionary* options = nullptr;
    if (container == MuxContainer::Mp4) av_dict_set(&options, "movflags", "+faststart", 0);
    code = avformat_write_header(muxer.get(), &options);
    av_dict_free(&options);
    if (code < 0) return fail("cannot write the file: " + ErrorText(code));

    // Interleave the inputs by time: each gives its next packet of a copied
    // stream, and the earliest is written first, so the muxer never holds
    // more than a moment of either track.
    std::vector<Lookahead> lookaheads;
    for (auto& demuxer : demuxers) {
        if (demuxer.get() != video.input && demuxer.get() != audio.input) continue;
        Lookahead lookahead;
        lookahead.input = demuxer.get();
        lookahead.packet.reset(av_packet_alloc());
        if (!lookahead.packet) return fail("out of memory");
        lookaheads.push_back(std::move(lookahead));
    }
    const auto streamOf = [&](const Demuxer* input, int index) -> CopiedStream* {
        for (CopiedStream* stream : copied)
            if (stream->input == input && stream->inputIndex == index) return stream;
        return nullptr;
    };
    const auto timeOf = [](const Lookahead& lookahead) {
        const AVPacket* packet = lookahead.packet.get();
        const std::int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (ts == AV_NOPTS_VALUE) return std::int64_t{INT64_MIN};  // write it as soon as it comes
        return av_rescale_q(ts, lookahead.input->Format()->streams[packet->stream_index]->time_base, AV_TIME_BASE_Q);
    };

    if (progress && !progress(0.0)) return fail("cancelled");
    long long written = 0;
    int lastPermille = 0;
    for (;;) {
        for (Lookahead& lookahead : lookaheads) {
            while (!lookahead.pending && !lookahead.ended) {
                code = av_read_frame(lookahead.input->Format(), lookahead.packet.get());
                if (code == AVERROR_EOF) {
                    lookahead.ended = true;
                } else if (code < 0) {
                    return fail("cannot read the input: " + ErrorText(code));
                } else if (CopiedStream* stream = streamOf(lookahead.input, lookahead.packet->stream_index)) {
                    TakeOutJumps(lookahead, *stream);
                    lookahead.pending = true;
                } else {
                    av_packet_unref(lookahead.packet.get());
                }
            }
        }
        Lookahead* next = nullptr;
        for (Lookahead& lookahead : lookaheads)
            if (lookahead.pending && (next == nullptr || timeOf(lookahead) < timeOf(*next))) next = &lookahead;
        if (next == nullptr) break;

        AVPacket* packet = next->packet.get();
        CopiedStream* stream = streamOf(next->input, packet->stream_index);
        const AVStream* in = next->input->Format()->streams[packet->stream_index];
        const std::int64_t packetTime = timeOf(*next);
        av_packet_rescale_ts(packet, in->time_base, stream->output->time_base);
        const std::int64_t shift = av_rescale_q(start, AV_TIME_BASE_Q, stream->output->time_base);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
        // Pieces joined end to end may repeat a timestamp where they meet;
        // the containers want each track's decoding times to rise.
        if (packet->dts != AV_NOPTS_VALUE && stream->lastDts != AV_NOPTS_VALUE && packet->dts <= stream->lastDts) {
            packet->dts = stream->lastDts + 1;
            if (packet->pts != AV_NOPTS_VALUE && packet->pts < packet->dts) packet->pts = packet->dts;
        }
        // A packet without a time of its own (many of an MPEG program
        // stream's) follows the one before by its duration; the containers
        // written here refuse a packet without a presentation time. (The
        // demuxer could look ahead for the times, but holding packets back
        // until it finds one costs memory without bound on a file that
        // never gives it.)
        if (packet->dts == AV_NOPTS_VALUE && packet->pts == AV_NOPTS_VALUE && stream->lastDts != AV_NOPTS_VALUE)
            packet->dts = stream->lastDts + std::max<std::int64_t>(packet->duration, 1);
        if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
        if (packet->dts != AV_NOPTS_VALUE) stream->lastDts = packet->dts;
        packet->stream_index = stream->output->index;
        packet->pos = -1;
        code = av_interleaved_write_frame(muxer.get(), packet);  // takes the packet's data
        next->pending = false;
        if (code < 0) {
            if (file.writer.error != 0) return fail("cannot write the file: " + std::string(std::strerror(file.writer.error)));
            return fail("cannot write the file: " + ErrorText(code));
        }

        ++written;
        if (progress) {
            int permille = 0;
            if (duration > 0 && packetTime != INT64_MIN) {
                const double done = static_cast<double>(packetTime - start) / AV_TIME_BASE / duration;
                permille = static_cast<int>(std::clamp(done, 0.0, 1.0) * 1000);
            }
            if ((permille != lastPermille || written % 64 == 0)) {
                lastPermille = permille;
                if (!progress(permille / 1000.0)) return fail("cancelled");
            }
        }
    }
    if (written == 0) return fail("the files hold no packets to copy");

    code = av_write_trailer(muxer.get());
    if (code >= 0) {
        avio_flush(io.get());
        code = io->error;
    }
    if (code < 0) {
        if (file.writer.error != 0) return fail("cannot write the file: " + std::string(std::strerror(file.writer.error)));
        return fail("cannot finish the file: " + ErrorText(code));
    }
    muxer.reset();
    if (progress && !progress(1.0)) return fail("cancelled");
    const std::string error = file.PutInPlace();
    if (!error.empty()) return fail(Shown(output) + ": " + error);
    result.ok = true;
    return result;
}

}  // namespace platform
