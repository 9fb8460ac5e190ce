/*
 * Converts a media file into a WebM of VP8 video and Vorbis sound for preview, and decides whether
 * a file plays without converting at all. Run opens the input through MediaInput, picks its best
 * video and sound streams, opens a decoder and an encoder for each, and writes through a custom
 * I/O context into a temporary file beside the target that is linked into place only at the end.
 * Decoded frames go from Decode to VideoFrame or AudioFrame, through scaling or resampling and an
 * audio FIFO, into Encode, which hands each packet to the main muxer and, if one was asked for, to
 * a streaming copy that only grows and reports its length. Encoders must be open before either
 * muxer starts, since each output stream copies its encoder's parameters, and both trailers are
 * written only after Convert has flushed every decoder and encoder.
 */
#include "platform/MediaTranscoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "platform/FileSystem.h"
#include "platform/MediaInput.h"
#include "platform/TempFileJournal.h"

namespace platform {

namespace {

// Size of the buffer each I/O context gets; it is av_malloc'd, then owned by the context and freed
// through IoContextFree.
constexpr int kIoBufferSize = 64 * 1024;

// The buffer is sized to the largest message av_strerror writes, and the text is copied into the
// returned string.
std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Exact, case-sensitive comparison against each name; an empty list gives false.
bool OneOf(const std::string& value, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return value == name; });
}

// Returns the size, or a negative AVERROR code when fstat fails, so a seek callback can return it
// to the library unchanged.
std::int64_t SizeOf(int descriptor) {
    struct stat st;
    if (::fstat(descriptor, &st) != 0) return AVERROR(errno);
    return st.st_size;
}

// Moves the position the writer keeps by hand, since pwrite never moves the descriptor's offset.
// AVSEEK_SIZE reports the size and leaves the position alone. A target below zero, or one past
// INT64_MAX, is refused with EINVAL. For example, base 100 and offset -200 give -100, which is
// refused. A position past the end is allowed, and the next pwrite writes there.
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

// Installed as the muxer's io_open, so a muxer can never open a second file or address; every
// attempt fails with EPERM.
int RefuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Frees context->buffer rather than the pointer first handed in, because the context holds the
// buffer it is actually using.
struct IoContextFree {
    void operator()(AVIOContext* context) const {
        if (context == nullptr) return;
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
using IoContext = std::unique_ptr<AVIOContext, IoContextFree>;

// Deleters for unique_ptr, which never calls them with null, so each one just calls the library's
// matching free function.
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;
struct ScaleFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct ResampleFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FifoFree {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
// avformat_free_context does not close pb when AVFMT_FLAG_CUSTOM_IO is set, so the I/O context is
// freed separately through its own IoContext member.
struct MuxerFree {
    void operator()(AVFormatContext* format) const { avformat_free_context(format); }
};

using Input = MediaInput;

// --- Writing: a file of the program's own beside the target ---

struct FileWriter {
    // Owned by the BesideFile or StreamCopy that holds this writer; -1 while no file is open.
    int descriptor = -1;
    // The offset of the next write, moved both by WriteToFile and by the seek callback.
    std::int64_t position = 0;
    // The errno of the last failed write, so that messages can give the system's reason instead of
    // the library's generic code.
    int error = 0;
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const std::uint8_t*;
#else
using WriteBuffer = std::uint8_t*;
#endif

// Loops until the whole buffer is on disk, retrying after EINTR. A write of zero bytes counts as
// ENOSPC, so the loop cannot spin forever. For example, a 65536-byte buffer written as 40000 bytes
// and then 25536 bytes advances position by 65536 and returns 65536.
int WriteToFile(void* opaque, WriteBuffer buffer, int size) {
    auto* file = static_cast<FileWriter*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t put =
            ::pwrite(file->descriptor, buffer + done, static_cast<std::size_t>(size - done), file->position);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            file->error = put < 0 ? errno : ENOSPC;
            return AVERROR(file->error);
        }
        done += static_cast<int>(put);
        file->position += put;
    }
    return done;
}

// The seek callback for the main output only; it lets the WebM muxer go back and fill in sizes and
// cues.
std::int64_t SeekInOutput(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<FileWriter*>(opaque);
    return SeekTo(file->position, file->descriptor, offset, whence);
}

// The converted file is written under a temporary name in the target's directory and linked to the
// target only after it is complete. The destructor closes the descriptor and removes the temporary
// name unless PutInPlace succeeded. The TempFileJournal note is held while the temporary file
// exists.
class BesideFile {
public:
    explicit BesideFile(const std::wstring& target) : m_target(NativePath(target)) {
        // A path that is empty or ends in a slash names no file, so no descriptor is made and
        // IsOpen stays false.
        if (m_target.empty() || m_target.back() == '/') return;
        const std::size_t slash = m_target.rfind('/');
        // The template sits in the target's directory so that link() in PutInPlace stays on one
        // file system. For "/a/b/out.webm" the template is built in "/a/b/"; a name without a
        // slash uses the current directory.
        std::string pattern =
            (slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1)) + ".vantrel-XXXXXX";
        const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (descriptor < 0) {
            m_openError = errno;
            return;
        }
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

    // Closes the descriptor first, so that a write error reported at close fails the conversion.
    // It then uses link, not rename, so an existing file at the target is never replaced and
    // EEXIST gets its own message. Clearing m_temporary stops the destructor from unlinking, and
    // on failure the destructor removes the temporary file. Only called while IsOpen.
    std::string PutInPlace() {
        const bool closed = ::close(writer.descriptor) == 0;
        writer.descriptor = -1;
        if (!closed) return std::string("cannot write: ") + std::strerror(errno);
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

// The streaming copy: a new file of its own, written through an I/O
// context that cannot seek, so that the muxer writes a WebM for streaming
// and only ever adds to the file. Each piece is put on disk as soon as the
// muxer hands it over, and the new length reported.
class StreamCopy {
public:
    // O_EXCL with O_NOFOLLOW creates a new file and never follows a link at the name. The device
    // and inode are recorded so the destructor removes only this file. m_grown refers to the
    // caller's function, so the TranscodeStream must outlive the copy. On any failure IsOpen stays
    // false.
    explicit StreamCopy(const TranscodeStream& stream) : m_grown(stream.grown), m_path(NativePath(stream.path)) {
        if (m_path.empty() || m_path.back() == '/') return;
        const int descriptor =
            ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (descriptor < 0) return;
        struct stat st;
        if (::fstat(descriptor, &st) != 0) {
            ::close(descriptor);
            ::unlink(m_path.c_str());
            return;
        }
        writer.descriptor = descriptor;
        m_device = st.st_dev;
        m_inode = st.st_ino;
        m_note = TempFileJournal::Note(stream.path);
    }
    // The muxer and I/O context go before the descriptor is closed; the file is removed only if
    // Keep was not called.
    ~StreamCopy() {
        m_muxer.reset();
        m_io.reset();
        if (writer.descriptor < 0) return;
        ::close(writer.descriptor);
        if (m_kept) return;
        // Removed only while the name still holds the file made here.
        struct stat st;
        if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode)
            ::unlink(m_path.c_str());
    }
    StreamCopy(const StreamCopy&) = delete;
    StreamCopy& operator=(const StreamCopy&) = delete;

    bool IsOpen() const { return writer.descriptor >= 0; }

    // The header, for the encoders' tracks in the order the converted file
    // has them.
    std::string Start(std::initializer_list<const AVCodecContext*> encoders) {
        // Builds the same kind of muxer as OpenOutput but gives it no seek callback. Encoders are
        // taken in the order given, with nulls skipped, so stream indexes match the main output's
        // video-then-audio order. "live" makes the muxer write without going back in the file. The
        // closing Flush puts the header on disk and reports its length.
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (buffer == nullptr) return "out of memory";
        // No seek function: the muxer sees an output it cannot go back in.
        m_io.reset(avio_alloc_context(buffer, kIoBufferSize, 1, &writer, nullptr, WriteToFile, nullptr));
        if (!m_io) {
            av_free(buffer);
            return "out of memory";
        }
        AVFormatContext* raw = nullptr;
        int code = avformat_alloc_output_context2(&raw, nullptr, "webm", "vantrel-preview-stream");
        if (code < 0 || raw == nullptr) return "cannot start writing: " + ErrorText(code);
        m_muxer.reset(raw);
        m_muxer->pb = m_io.get();
        m_muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
        m_muxer->io_open = RefuseToOpen;
        // Stream index n here must match index n in the main output, because Write indexes streams
        // by the packet's stream_index unchanged.
        for (const AVCodecContext* encoder : encoders) {
            if (encoder == nullptr) continue;
            AVStream* out = avformat_new_stream(m_muxer.get(), nullptr);
            if (out == nullptr) return "out of memory";
            code = avcodec_parameters_from_context(out->codecpar, encoder);
            if (code < 0) return "cannot write the converted file: " + ErrorText(code);
            out->time_base = encoder->time_base;
            m_video = m_video || encoder->codec_type == AVMEDIA_TYPE_VIDEO;
            m_sound = m_sound || encoder->codec_type == AVMEDIA_TYPE_AUDIO;
        }
        AVDictionary* options = nullptr;
        av_dict_set(&options, "live", "1", 0);
        // Short clusters: the first seconds reach the disk soon.
        av_dict_set(&options, "cluster_time_limit", "1000", 0);
        code = avformat_write_header(m_muxer.get(), &options);
        av_dict_free(&options);
        if (code < 0) return "cannot write the converted file: " + Error(code);
        m_packet.reset(av_packet_alloc());
        if (!m_packet) return "out of memory";
        return Flush();
    }

    // A packet of the converted file's stream index, in that stream's time base.
    std::string Write(const AVPacket* packet, AVRational timeBase) {
        if (av_packet_ref(m_packet.get(), packet) < 0) return "out of memory";
        const AVStream* out = m_muxer->streams[packet->stream_index];
        av_packet_rescale_ts(m_packet.get(), timeBase, out->time_base);
        const int code = av_interleaved_write_frame(m_muxer.get(), m_packet.get());
        av_packet_unref(m_packet.get());
        if (code < 0) return "cannot write the converted file: " + Error(code);
        return Flush();
    }

    // The trailer is written without seeking back; Flush then reports the final length.
    std::string Finish() {
        const int code = av_write_trailer(m_muxer.get());
        if (code < 0) return "cannot finish the converted file: " + Error(code);
        return Flush();
    }

    // The caller takes the file over.
    void Keep() {
        m_kept = true;
        m_note.Drop();
    }

    FileWriter writer;

private:
    // Prefers the errno that WriteToFile recorded, since the library's code alone would hide the
    // system's reason.
    std::string Error(int code) const { return writer.error != 0 ? std::strerror(writer.error) : ErrorText(code); }

    // avio_flush pushes buffered bytes through WriteToFile, and m_io->error carries any failure.
    // The callback runs only when the length has grown: a header of 400 bytes reports (400, video,
    // sound) once, and a later flush that adds nothing reports nothing.
    std::string Flush() {
        avio_flush(m_io.get());
        if (m_io->error < 0) return "cannot write the converted file: " + Error(m_io->error);
        const auto length = static_cast<std::uint64_t>(writer.position);
        if (length > m_reported) {
            m_reported = length;
            if (m_grown) m_grown(length, m_video, m_sound);
        }
        return {};
    }

    const std::function<void(std::uint64_t, bool, bool)>& m_grown;
    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_kept = false;
    bool m_video = false, m_sound = false;
    std::uint64_t m_reported = 0;
    TempFileJournal::Note m_note;
    IoContext m_io;
    std::unique_ptr<AVFormatContext, MuxerFree> m_muxer;  // after the I/O context: goes first
    Packet m_packet;
};

// One track: its decoder, its encoder and the output stream.
struct Track {
    // -1 when the input has no such stream; output belongs to the muxer and is null until
    // OpenOutput.
    int inputIndex = -1;
    Codec decoder;
    Codec encoder;
    AVStream* output = nullptr;
};

class Conversion {
public:
    // m_started is taken here, so the time budget also covers opening the input and the codecs.
    // The progress function is held by reference and must outlive the conversion.
    Conversion(const TranscodeLimits& limits, const std::function<bool(double)>& progress,
               const TranscodeStream* stream)
        : m_limits(limits), m_progress(progress), m_streamAsked(stream), m_started(std::chrono::steady_clock::now()) {}

    // The order matters: decoders and encoders first, then the main output, then the stream copy,
    // then Convert, both trailers, and linking into place last. Any error returns early, and the
    // BesideFile on this stack then removes the temporary file.
    std::string Run(const std::wstring& inputPath, const std::wstring& outputPath) {
        std::string error = m_input.Open(inputPath);
        if (!error.empty()) return "cannot read the file: " + error;
        m_video.inputIndex = m_input.BestStream(AVMEDIA_TYPE_VIDEO);
        m_audio.inputIndex = m_input.BestStream(AVMEDIA_TYPE_AUDIO);
        if (m_video.inputIndex >= 0) {
            error = OpenVideo();
            if (!error.empty()) return error;
        }
        if (m_audio.inputIndex >= 0) {
            error = OpenAudio();
            // A sound track nothing here decodes: the picture alone still previews.
            if (!error.empty()) {
                // A sound track that fails to open is dropped only when video decodes; resetting
                // the Track leaves no decoder, so later steps skip it. A sound-only file returns
                // the error.
                if (!m_video.decoder) return error;
                m_audio = Track();
            }
        }
        if (!m_video.decoder && !m_audio.decoder) return "the file holds no video or sound this program decodes";
        const AVFormatContext* format = m_input.Format();
        // The container's duration is in AV_TIME_BASE units, so 90000000 becomes 90 seconds.
        // Unknown durations leave 0, and progress then reports only 0 and 1.
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            m_duration = static_cast<double>(format->duration) / AV_TIME_BASE;

        // m_writer points into this object, so the main output is usable only while Run is
        // running.
        BesideFile file(outputPath);
        if (!file.IsOpen()) return std::string("cannot create the converted file: ") + std::strerror(file.OpenError());
        m_writer = &file.writer;
        error = OpenOutput();
        if (!error.empty()) return error;
        // A stream copy that cannot be created is dropped, and the conversion goes on without it.
        if (m_streamAsked != nullptr) {
            m_stream = std::make_unique<StreamCopy>(*m_streamAsked);
            // Without its copy the conversion is still worth having.
            if (!m_stream->IsOpen()) m_stream.reset();
        }
        if (m_stream) {
            error = m_stream->Start({m_video.encoder.get(), m_audio.encoder.get()});
            if (!error.empty()) return error;
        }
        if (!Report(0.0)) return "cancelled";
        error = Convert();
        if (!error.empty()) return error;
        if (m_stream) {
            error = m_stream->Finish();
            if (!error.empty()) return error;
        }
        // Writing the trailer makes the muxer seek back; the flush afterwards surfaces any write
        // error from m_io->error. The muxer is released before the file is linked into place.
        int code = av_write_trailer(m_muxer.get());
        if (code >= 0) {
            avio_flush(m_io.get());
            code = m_io->error;
        }
        if (code < 0) return "cannot finish the converted file: " + WriteError(code);
        m_muxer.reset();
        if (!Report(1.0)) return "cancelled";
        error = file.PutInPlace();
        // The stream copy is kept only when the main file reached its name; otherwise its
        // destructor removes it.
        if (error.empty() && m_stream) m_stream->Keep();
        return error;
    }

private:
    std::string WriteError(int code) const {
        if (m_writer != nullptr && m_writer->error != 0) return std::strerror(m_writer->error);
        return ErrorText(code);
    }

    // False when the caller called the conversion off or its time is up.
    bool Report(double fraction) {
        if (!m_progress) return true;
        return m_progress(std::clamp(fraction, 0.0, 1.0));
    }
    // Wall time since construction on the steady clock, compared with the budget in seconds.
    bool OutOfTime() const {
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - m_started;
        return spent.count() > m_limits.timeBudgetSeconds;
    }

    // pkt_timebase lets the decoder interpret packet times in the input stream's base. max_pixels
    // is the product of the two limits, for example 3840 × 2160 = 8294400.
    std::string OpenDecoder(Track& track) {
        const AVCodecParameters* parameters = m_input.Format()->streams[track.inputIndex]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (codec == nullptr)
            return std::string("no decoder for ") + avcodec_get_name(parameters->codec_id) + " on this system";
        track.decoder.reset(avcodec_alloc_context3(codec));
        if (!track.decoder) return "out of memory";
        int code = avcodec_parameters_to_context(track.decoder.get(), parameters);
        if (code < 0) return "cannot decode the file: " + ErrorText(code);
        track.decoder->pkt_timebase = m_input.Format()->streams[track.inputIndex]->time_base;
        // The decoder refuses pictures past the limit too, should a stream
        // change its size midway.
        track.decoder->max_pixels = static_cast<std::int64_t>(m_limits.maxInputWidth) * m_limits.maxInputHeight;
        track.decoder->thread_count = 2;
        code = avcodec_open2(track.decoder.get(), codec, nullptr);
        if (code < 0) return "cannot decode the file: " + ErrorText(code);
        return {};
    }

    // The size is checked against the limits before any decoder opens, so an oversized picture is
    // refused without decoding.
    std::string OpenVideo() {
        const AVCodecParameters* parameters = m_input.Format()->streams[m_video.inputIndex]->codecpar;
        if (parameters->width <= 0 || parameters->height <= 0) return "the video has no picture size";
        if (parameters->width > m_limits.maxInputWidth || parameters->height > m_limits.maxInputHeight)
            return "the picture is too large to convert (" + std::to_string(parameters->width) + "x" +
                   std::to_string(parameters->height) + ")";
        std::string error = OpenDecoder(m_video);
        if (!error.empty()) return error;

        const AVCodec* codec = avcodec_find_encoder_by_name("libvpx");
        if (codec == nullptr) return "this system's media library cannot write VP8";
        m_video.encoder.reset(avcodec_alloc_context3(codec));
        if (!m_video.encoder) return "out of memory";
        // Fit the box, proportions kept (the pixels' own shape included), even sizes.
        double width = parameters->width, height = parameters->height;
        const AVRational aspect = parameters->sample_aspect_ratio;
        if (aspect.num > 0 && aspect.den > 0) width = width * aspect.num / aspect.den;
        const double scale = std::min({1.0, m_limits.outputWidth / width, m_limits.outputHeight / height});
        m_width = std::max(2, static_cast<int>(width * scale) & ~1);
        m_height = std::max(2, static_cast<int>(height * scale) & ~1);
        AVCodecContext* encoder = m_video.encoder.get();
        encoder->width = m_width;
        encoder->height = m_height;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        // Millisecond time base, so VideoFrame's times and its 40 step are in milliseconds.
        encoder->time_base = AVRational{1, 1000};
        encoder->bit_rate = 800000;
        encoder->gop_size = 60;
        encoder->thread_count = 2;
        AVRational rate = m_input.Format()->streams[m_video.inputIndex]->avg_frame_rate;
        if (rate.num > 0 && rate.den > 0) encoder->framerate = rate;
        AVDictionary* options = nullptr;
        // libvpx's fastest settings, chosen for speed over quality.
        av_dict_set(&options, "deadline", "realtime", 0);
        av_dict_set(&options, "cpu-used", "8", 0);
        const int code = avcodec_open2(encoder, codec, &options);
        av_dict_free(&options);
        if (code < 0) return "cannot start the VP8 encoder: " + ErrorText(code);
        return {};
    }

    std::string OpenAudio() {
        std::string error = OpenDecoder(m_audio);
        if (!error.empty()) return error;
        const AVCodec* codec = avcodec_find_encoder_by_name("libvorbis");
        if (codec == nullptr) return "this system's media library cannot write Vorbis";
        m_audio.encoder.reset(avcodec_alloc_context3(codec));
        if (!m_audio.encoder) return "out of memory";
        AVCodecContext* encoder = m_audio.encoder.get();
        const int inRate = m_audio.decoder->sample_rate;
        // Rates from 8000 to 48000 are kept, anything else becomes 48000; for example, 96000 is
        // resampled to 48000. Channels are clamped to 1..2, so 6 become stereo and a stated 0
        // becomes mono. A time base of 1/rate makes pts a count of samples.
        encoder->sample_rate = inRate >= 8000 && inRate <= 48000 ? inRate : 48000;
        av_channel_layout_default(&encoder->ch_layout, std::min(2, std::max(1, m_audio.decoder->ch_layout.nb_channels)));
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->time_base = AVRational{1, encoder->sample_rate};
        encoder->bit_rate = 128000;
        int code = avcodec_open2(encoder, codec, nullptr);
        if (code < 0) return "cannot start the Vorbis encoder: " + ErrorText(code);
        // 4096 samples is only the starting capacity; writes grow the FIFO.
        m_fifo.reset(av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels, 4096));
        if (!m_fifo) return "out of memory";
        return {};
    }

    // The same setup as the stream copy, but seekable. Streams are added video first, then audio,
    // and the header may change each stream's time base, which is why Encode rescales.
    std::string OpenOutput() {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (buffer == nullptr) return "out of memory";
        m_io.reset(avio_alloc_context(buffer, kIoBufferSize, 1, m_writer, nullptr, WriteToFile, SeekInOutput));
        if (!m_io) {
            av_free(buffer);
            return "out of memory";
        }
        AVFormatContext* raw = nullptr;
        int code = avformat_alloc_output_context2(&raw, nullptr, "webm", "vantrel-preview");
        if (code < 0 || raw == nullptr) return "cannot start writing: " + ErrorText(code);
        m_muxer.reset(raw);
        m_muxer->pb = m_io.get();
        m_muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
        m_muxer->io_open = RefuseToOpen;
        for (Track* track : {&m_video, &m_audio}) {
            if (!track->encoder) continue;
            track->output = avformat_new_stream(m_muxer.get(), nullptr);
            if (track->output == nullptr) return "out of memory";
            code = avcodec_parameters_from_context(track->output->codecpar, track->encoder.get());
            if (code < 0) return "cannot write the converted file: " + ErrorText(code);
            track->output->time_base = track->encoder->time_base;
        }
        code = avformat_write_header(m_muxer.get(), nullptr);
        if (code < 0) return "cannot write the converted file: " + WriteError(code);
        return {};
    }

    // Sends a frame (null: the end) to an encoder and writes what comes out.
    std::string Encode(Track& track, AVFrame* frame) {
        // AVERROR_EOF from sending means the encoder was already flushed and is not an error. The
        // loop then takes packets until the encoder wants more input or has ended.
        int code = avcodec_send_frame(track.encoder.get(), frame);
        if (code < 0 && code != AVERROR_EOF) return "cannot encode: " + ErrorText(code);
        for (;;) {
            code = avcodec_receive_packet(track.encoder.get(), m_packetOut.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
            if (code < 0) return "cannot encode: " + ErrorText(code);
            av_packet_rescale_ts(m_packetOut.get(), track.encoder->time_base, track.output->time_base);
            m_packetOut->stream_index = track.output->index;
            // The stream copy gets each packet before the main muxer, because
            // av_interleaved_write_frame consumes the packet.
            if (m_stream) {
                std::string error = m_stream->Write(m_packetOut.get(), track.output->time_base);
                if (!error.empty()) return error;
            }
            code = av_interleaved_write_frame(m_muxer.get(), m_packetOut.get());
            if (code < 0) return "cannot write the converted file: " + WriteError(code);
        }
    }

    std::string VideoFrame(AVFrame* decoded) {
        if (decoded->width > m_limits.maxInputWidth || decoded->height > m_limits.maxInputHeight)
            return "the picture is too large to convert";
        const AVStream* in = m_input.Format()->streams[m_video.inputIndex];
        // In a 1/90000 base, a first frame at 900000 becomes 10000 ms and sets m_startPts, so its
        // pts is 0; a frame at 903600 becomes 40. A frame with no time gets the last pts plus 40,
        // one frame at 25 per second.
        std::int64_t time = decoded->best_effort_timestamp;
        if (time == AV_NOPTS_VALUE) time = decoded->pts;
        // Times count from the first frame that has one; a frame without
        // one follows the last.
        std::int64_t pts = m_nextVideoPts;
        if (time != AV_NOPTS_VALUE) {
            const std::int64_t rescaled = av_rescale_q(time, in->time_base, m_video.encoder->time_base);
            if (m_startPts == AV_NOPTS_VALUE) m_startPts = rescaled;
            // A hostile stream's times may lie too far apart to subtract.
            if (__builtin_sub_overflow(rescaled, m_startPts, &pts)) pts = m_nextVideoPts;
        }
        // The encoder wants rising times: a repeated or earlier one is dropped.
        if (m_lastVideoPts != AV_NOPTS_VALUE && pts <= m_lastVideoPts) return {};
        m_lastVideoPts = pts;
        m_nextVideoPts = pts + 40;

        // sws_getCachedContext reuses the context while the input's size and format stay the same,
        // and builds a new one when they change; release and reset keep ownership in m_scale.
        m_scale.reset(sws_getCachedContext(m_scale.release(), decoded->width, decoded->height,
                                           static_cast<AVPixelFormat>(decoded->format), m_width, m_height,
                                           AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!m_scale) return "cannot scale the picture";
        Frame scaled(av_frame_alloc());
        if (!scaled) return "out of memory";
        scaled->format = AV_PIX_FMT_YUV420P;
        scaled->width = m_width;
        scaled->height = m_height;
        if (av_frame_get_buffer(scaled.get(), 0) < 0) return "out of memory";
        sws_scale(m_scale.get(), decoded->data, decoded->linesize, 0, decoded->height, scaled->data, scaled->linesize);
        scaled->pts = pts;
        return Encode(m_video, scaled.get());
    }

    // Writes whole encoder frames from the FIFO; at the end also the rest.
    std::string DrainAudio(bool end) {
        AVCodecContext* encoder = m_audio.encoder.get();
        // An encoder that states no frame size gets 1024. For example, with 2500 samples queued,
        // two frames of 1024 go out and 452 stay; at the end a last frame of 452 follows.
        const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
        while (av_audio_fifo_size(m_fifo.get()) >= frameSize || (end && av_audio_fifo_size(m_fifo.get()) > 0)) {
            const int count = std::min(frameSize, av_audio_fifo_size(m_fifo.get()));
            Frame frame(av_frame_alloc());
            if (!frame) return "out of memory";
            frame->nb_samples = count;
            frame->format = encoder->sample_fmt;
            frame->sample_rate = encoder->sample_rate;
            if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0) return "out of memory";
            if (av_frame_get_buffer(frame.get(), 0) < 0) return "out of memory";
            if (av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(frame->data), count) < count)
                return "cannot convert the sound";
            // pts counts samples from zero, matching the encoder's 1/rate time base.
            frame->pts = m_audioSamples;
            m_audioSamples += count;
            std::string error = Encode(m_audio, frame.get());
            if (!error.empty()) return error;
        }
        return {};
    }

    std::string AudioFrame(AVFrame* decoded) {
        AVCodecContext* encoder = m_audio.encoder.get();
        // The resampler is built from the first decoded frame's layout, format and rate, and then
        // reused for every later frame.
        if (!m_resample) {
            SwrContext* raw = nullptr;
            if (swr_alloc_set_opts2(&raw, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate,
                                    &decoded->ch_layout, static_cast<AVSampleFormat>(decoded->format),
                                    decoded->sample_rate, 0, nullptr) < 0 ||
                swr_init(raw) < 0) {
                swr_free(&raw);
                return "cannot convert the sound";
            }
            m_resample.reset(raw);
        }
        // An upper bound on the output for this input; one more sample of room is allocated and
        // offered to swr_convert.
        const int room = swr_get_out_samples(m_resample.get(), decoded->nb_samples);
        if (room < 0) return "cannot convert the sound";
        uint8_t** converted = nullptr;
        int lineSize = 0;
        if (av_samples_alloc_array_and_samples(&converted, &lineSize, encoder->ch_layout.nb_channels, room + 1,
                                               encoder->sample_fmt, 0) < 0)
            return "out of memory";
        const int got = swr_convert(m_resample.get(), converted, room + 1,
                                    const_cast<const uint8_t**>(decoded->extended_data), decoded->nb_samples);
        int written = got;
        // Converted samples are queued in the FIFO; the temporary arrays are freed on every path
        // before any error is returned.
        if (got > 0) written = av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(converted), got);
        av_freep(&converted[0]);
        av_freep(&converted);
        if (got < 0 || written < got) return "cannot convert the sound";
        return DrainAudio(false);
    }

    // Takes what the decoder has; packet null flushes it.
    std::string Decode(Track& track, AVPacket* packet) {
        // Damaged packets and frames are counted across both tracks for the whole file; the 101st
        // makes the conversion fail. EAGAIN on sending is passed over, and that packet is not
        // given to the decoder.
        int code = avcodec_send_packet(track.decoder.get(), packet);
        // A damaged packet is skipped, as a player would; the rest still plays.
        if (code < 0 && code != AVERROR_EOF && code != AVERROR(EAGAIN)) {
            if (++m_decodeErrors > 100) return "the file is too damaged to convert (" + ErrorText(code) + ")";
            return {};
        }
        for (;;) {
            code = avcodec_receive_frame(track.decoder.get(), m_frame.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
            if (code < 0) {
                if (++m_decodeErrors > 100) return "the file is too damaged to convert (" + ErrorText(code) + ")";
                return {};
            }
            ++m_decodedFrames;
            // The track's identity decides the path: the video Track goes to VideoFrame, and
            // anything else to AudioFrame.
            std::string error = &track == &m_video ? VideoFrame(m_frame.get()) : AudioFrame(m_frame.get());
            av_frame_unref(m_frame.get());
            if (!error.empty()) return error;
        }
    }

    std::string Convert() {
        m_frame.reset(av_frame_alloc());
        m_packetOut.reset(av_packet_alloc());
        Packet packet(av_packet_alloc());
        if (!m_frame || !m_packetOut || !packet) return "out of memory";
        AVFormatContext* format = m_input.Format();
        // Packet times are measured from the container's start, so a file starting at 5 s reports
        // 0 at its first packet.
        const std::int64_t start = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
        int lastPermille = -1;
        for (;;) {
            const int code = av_read_frame(format, packet.get());
            if (code == AVERROR_EOF) break;
            if (code < 0) {
                // A file cut short ends where it ends; anything else is an error.
                if (m_decodedFrames > 0) break;
                return "cannot read the file: " + ErrorText(code);
            }
            // Packets of streams other than the two chosen, or of a track whose decoder was
            // dropped, are read and released unused.
            Track* track = packet->stream_index == m_video.inputIndex && m_video.decoder   ? &m_video
                           : packet->stream_index == m_audio.inputIndex && m_audio.decoder ? &m_audio
                                                                                            : nullptr;
            if (track != nullptr) {
                if (m_duration > 0 && packet->pts != AV_NOPTS_VALUE) {
                    // With a 200 s duration, a packet at 50 s gives 250 permille, reported as
                    // 0.25.
                    const double at = static_cast<double>(
                        av_rescale_q(packet->pts, format->streams[packet->stream_index]->time_base, AV_TIME_BASE_Q) -
                        start) / AV_TIME_BASE;
                    const int permille = static_cast<int>(std::clamp(at / m_duration, 0.0, 1.0) * 1000);
                    // Tracks interleave and pictures come out of order: the
                    // fraction only ever moves on.
                    if (permille > lastPermille) {
                        lastPermille = permille;
                        if (!Report(permille / 1000.0)) return "cancelled";
                    }
                }
                if (OutOfTime()) return "the conversion took longer than its time allows";
                std::string error = Decode(*track, packet.get());
                if (!error.empty()) return error;
            }
            av_packet_unref(packet.get());
            if (m_progress && !m_duration && !Report(0.0)) return "cancelled";
        }
        // At the end, video comes first, then sound: each decoder is flushed, the FIFO's remainder
        // is encoded for sound, and then the encoder itself is flushed.
        for (Track* track : {&m_video, &m_audio}) {
            if (!track->decoder) continue;
            std::string error = Decode(*track, nullptr);
            if (error.empty() && track == &m_audio) error = DrainAudio(true);
            if (error.empty()) error = Encode(*track, nullptr);
            if (!error.empty()) return error;
        }
        // Even an input that reads to the end fails if no frame came out of any decoder.
        if (m_decodedFrames == 0) return "nothing in the file could be decoded";
        return {};
    }

    const TranscodeLimits m_limits;
    const std::function<bool(double)>& m_progress;
    const TranscodeStream* m_streamAsked;
    const std::chrono::steady_clock::time_point m_started;
    Input m_input;
    Track m_video, m_audio;
    int m_width = 0, m_height = 0;
    double m_duration = 0;
    // m_startPts stays unset until the first timed video frame; m_lastVideoPts holds the newest
    // pts sent to the encoder.
    std::int64_t m_startPts = AV_NOPTS_VALUE, m_lastVideoPts = AV_NOPTS_VALUE, m_nextVideoPts = 0;
    std::int64_t m_audioSamples = 0;
    long long m_decodedFrames = 0;
    int m_decodeErrors = 0;
    std::unique_ptr<SwsContext, ScaleFree> m_scale;
    std::unique_ptr<SwrContext, ResampleFree> m_resample;
    std::unique_ptr<AVAudioFifo, FifoFree> m_fifo;
    Frame m_frame;
    Packet m_packetOut;
    FileWriter* m_writer = nullptr;
    // Declared after the I/O context: the muxer goes first.
    IoContext m_io;
    std::unique_ptr<AVFormatContext, MuxerFree> m_muxer;
    std::unique_ptr<StreamCopy> m_stream;
};

}  // namespace

// A file that cannot be opened gives a MediaInfo holding only the error; otherwise the input
// describes itself.
MediaInfo ProbeForPreview(const std::wstring& path) {
    MediaInfo info;
    Input input;
    const std::string error = input.Open(path);
    if (!error.empty()) {
        info.error = "cannot read the file: " + error;
        return info;
    }
    return input.Describe();
}

// Decides whether the playback engine takes the file as it is: the container's format name and
// each present track's codec must be in that container's list, and an absent track passes its
// check. An mp4 with h264 and no sound gives true; one with hevc gives false. Any other container
// gives false.
bool EnginePlays(const MediaInfo& info) {
    if (!info.ok || (!info.hasVideo && !info.hasAudio)) return false;
    const std::string& format = info.formatName;
    const std::string& video = info.videoCodec;
    const std::string& audio = info.audioCodec;
    const auto videoIn = [&](std::initializer_list<const char*> names) { return !info.hasVideo || OneOf(video, names); };
    const auto audioIn = [&](std::initializer_list<const char*> names) { return !info.hasAudio || OneOf(audio, names); };
    if (format.rfind("mov,mp4", 0) == 0)
        return videoIn({"h264", "vp9", "av1"}) && audioIn({"aac", "mp3", "opus", "flac"});
    if (format == "matroska,webm")
        return videoIn({"vp8", "vp9", "av1"}) && audioIn({"vorbis", "opus"});
    // Vorbis in Ogg as encoders commonly write it starts before zero (its
    // priming samples), which the engine refuses as a damaged file.
    if (format == "ogg") return !info.hasVideo && audioIn({"opus", "flac"});
    if (format == "mp3") return !info.hasVideo && audioIn({"mp3"});
    if (format == "aac") return !info.hasVideo && audioIn({"aac"});
    if (format == "flac") return !info.hasVideo && audioIn({"flac"});
    if (format == "wav") return !info.hasVideo && audioIn({"pcm_s16le", "pcm_u8", "pcm_f32le"});
    return false;
}

// An existing name, even a dangling link, is refused before anything is read. Only bad_alloc is
// caught here, and ok is true exactly when no error text was set.
TranscodeResult TranscodeToWebM(const std::wstring& input, const std::wstring& output, const TranscodeLimits& limits,
                                const std::function<bool(double)>& progress, const TranscodeStream* stream) {
    TranscodeResult result;
    struct stat st;
    if (::lstat(NativePath(output).c_str(), &st) == 0) {
        result.error = "a file of that name already exists";
        return result;
    }
    try {
        Conversion conversion(limits, progress, stream);
        result.error = conversion.Run(input, output);
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
    }
    result.ok = result.error.empty();
    return result;
}

}  // namespace platform
