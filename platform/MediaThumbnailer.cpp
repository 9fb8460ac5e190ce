/*
 * Makes a small RGB picture of a media file or of bytes in memory, without ever enlarging it. Make
 * opens the input through MediaInput under a time budget, then Thumbnailer tries the best video
 * track first, seeking about a tenth of the way in and decoding forward, and falls back to a cover
 * picture track. The frame it keeps is fitted into the tile box by FitIntoBox, scaled to RGB24 and
 * stored in the MediaThumbnail. Thumbnailer's decoder, frames and counters are shared by its
 * steps, and CoverPicture resets them before its own attempt.
 */
#include "platform/MediaThumbnailer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>

#include "platform/MediaInput.h"

namespace platform {

namespace {

// Frames decoded after the seek before the one nearest the wanted time is
// taken as it is: a stream whose times say nothing useful still gives a
// picture in bounded work.
constexpr int kMostFramesAfterSeek = 250;
// Packets the decoder may refuse before the file counts as too damaged.
constexpr int kMostDecodeErrors = 50;
// Packets of other tracks read while looking for a picture.
constexpr long long kMostPackets = 20000;

// Deleters, so that every early error return frees the library's objects.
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

// The product is taken in long long so that a large stated size cannot overflow int; for example
// 50000 x 50000 is 2.5e9. A zero or negative side is refused.
bool SizeAllowed(int width, int height, const ThumbnailLimits& limits) {
    return width > 0 && height > 0 && width <= limits.maxWidth && height <= limits.maxHeight &&
           static_cast<long long>(width) * height <= limits.maxPixels;
}

// Writes straight into the MediaThumbnail it was given and keeps references to the input and
// limits, so all three must outlive it; Run is meant to be called once.
class Thumbnailer {
public:
    Thumbnailer(MediaInput& input, const ThumbnailLimits& limits, MediaThumbnail& out)
        : m_input(input), m_limits(limits), m_out(out) {}

    // The probe fields are filled before any decoding, so they are reported even when no picture
    // comes of the file.
    void Run() {
        const MediaInfo info = m_input.Describe();
        m_out.probed = info.ok;
        m_out.hasVideo = info.hasVideo;
        m_out.hasAudio = info.hasAudio;
        // A non-finite duration becomes 0, which also keeps VideoFrame from computing a seek
        // target from it.
        m_out.durationSeconds = std::isfinite(info.durationSeconds) ? info.durationSeconds : 0;
        m_out.width = info.width;
        m_out.height = info.height;
        const int video = m_input.BestStream(AVMEDIA_TYPE_VIDEO);
        std::string error;
        if (video >= 0) {
            error = VideoFrame(video);
            if (error.empty()) return;
        }
        const int cover = m_input.CoverPicture();
        if (cover >= 0) {
            const std::string coverError = CoverPicture(cover);
            if (coverError.empty()) return;
            // When both attempts fail, the video track's error is reported, since it was tried
            // first.
            if (error.empty()) error = coverError;
        }
        m_out.error = error.empty() ? "no picture in the file" : error;
    }

private:
    // The stated size is checked only when both sides are given; an unstated size is left to
    // max_pixels and to the per-frame check in Decode.
    std::string OpenDecoder(const AVStream* stream) {
        const AVCodecParameters* parameters = stream->codecpar;
        if (parameters->width > 0 && parameters->height > 0 &&
            !SizeAllowed(parameters->width, parameters->height, m_limits))
            return "the picture is too large (" + std::to_string(parameters->width) + "x" +
                   std::to_string(parameters->height) + ")";
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (codec == nullptr) return std::string("no decoder for ") + avcodec_get_name(parameters->codec_id);
        m_decoder.reset(avcodec_alloc_context3(codec));
        if (!m_decoder) return "out of memory";
        int code = avcodec_parameters_to_context(m_decoder.get(), parameters);
        if (code < 0) return MediaErrorText(code);
        // Gives frame times in the stream's time base, the same unit as want.
        m_decoder->pkt_timebase = stream->time_base;
        // Pictures past the limit are refused by the decoder too, should a
        // stream state one size and code another.
        m_decoder->max_pixels = m_limits.maxPixels;
        // The pool runs files side by side; one file, one thread.
        m_decoder->thread_count = 1;
        code = avcodec_open2(m_decoder.get(), codec, nullptr);
        if (code < 0) return MediaErrorText(code);
        return {};
    }

    // Sends packet (null: the end) and takes the frames that come out;
    // done is set once one is kept. want: the stream time wanted, or
    // AV_NOPTS_VALUE for the first frame.
    std::string Decode(const AVPacket* packet, std::int64_t want, bool& done) {
        // EAGAIN and EOF from sending are not failures here, because the loop below still drains
        // any frames. A refused packet only counts toward kMostDecodeErrors, so the attempt ends
        // at the 51st failure.
        int code = avcodec_send_packet(m_decoder.get(), packet);
        if (code < 0 && code != AVERROR(EAGAIN) && code != AVERROR_EOF) {
            if (++m_decodeErrors > kMostDecodeErrors) return "the file is too damaged (" + MediaErrorText(code) + ")";
            return {};
        }
        for (;;) {
            code = avcodec_receive_frame(m_decoder.get(), m_frame.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
            if (code < 0) {
                if (++m_decodeErrors > kMostDecodeErrors) return "the file is too damaged (" + MediaErrorText(code) + ")";
                return {};
            }
            // A decoded frame over the limits ends the whole attempt, even when the stated size
            // passed.
            if (!SizeAllowed(m_frame->width, m_frame->height, m_limits)) return "the picture is too large";
            ++m_framesDecoded;
            std::int64_t time = m_frame->best_effort_timestamp;
            if (time == AV_NOPTS_VALUE) time = m_frame->pts;
            // Each decoded frame replaces the kept one, so when the input runs out m_kept holds
            // the last frame decoded.
            av_frame_unref(m_kept.get());
            av_frame_move_ref(m_kept.get(), m_frame.get());
            // Stops at the first frame when want is AV_NOPTS_VALUE, else at a time at or past
            // want, or once this attempt has decoded kMostFramesAfterSeek frames. A frame without
            // a time never meets want by itself.
            if (want == AV_NOPTS_VALUE || (time != AV_NOPTS_VALUE && time >= want) ||
                m_framesDecoded >= kMostFramesAfterSeek) {
                done = true;
                return {};
            }
        }
    }

    // Reads the stream's packets from where the file is and decodes until
    // a frame at or past want; at the end of the file the last frame decoded.
    std::string DecodeUntil(int streamIndex, std::int64_t want) {
        Packet packet(av_packet_alloc());
        if (!packet) return "out of memory";
        AVFormatContext* format = m_input.Format();
        bool done = false;
        long long packets = 0;
        while (!done) {
            // The budget is checked again after a failed read to tell a spent budget, which is an
            // error, from the end of the file, which is not.
            if (m_input.OutOfTime()) return "it took longer than its time allows";
            const int code = av_read_frame(format, packet.get());
            if (code < 0) {
                if (m_input.OutOfTime()) return "it took longer than its time allows";
                break;  // the end, or a file cut short: what was decoded stands
            }
            // Every packet read counts toward the cap, those of the wanted track included.
            if (++packets > kMostPackets) {
                av_packet_unref(packet.get());
                break;
            }
            std::string error;
            if (packet->stream_index == streamIndex) error = Decode(packet.get(), want, done);
            av_packet_unref(packet.get());
            if (!error.empty()) return error;
        }
        // A null packet drains the frames the decoder still holds back, so a short file still
        // yields a frame.
        if (!done) {
            std::string error = Decode(nullptr, want, done);
            if (!error.empty()) return error;
        }
        return {};
    }

    std::string VideoFrame(int streamIndex) {
        AVFormatContext* format = m_input.Format();
        const AVStream* stream = format->streams[streamIndex];
        std::string error = OpenDecoder(stream);
        if (!error.empty()) return error;
        m_frame.reset(av_frame_alloc());
        m_kept.reset(av_frame_alloc());
        if (!m_frame || !m_kept) return "out of memory";

        // About a tenth in: past a black first frame or a title fading in.
        std::int64_t want = AV_NOPTS_VALUE;
        // For example, with a 60 s duration, tenth is 6,000,000 in AV_TIME_BASE, which becomes
        // 540000 in a 1/90000 time base. With a start of 0, want is 540000, and the backward seek
        // lands on a key frame at or before it.
        if (m_out.durationSeconds > 0) {
            std::int64_t start = stream->start_time != AV_NOPTS_VALUE
                                     ? stream->start_time
                                     : (format->start_time != AV_NOPTS_VALUE
                                            ? av_rescale_q(format->start_time, AV_TIME_BASE_Q, stream->time_base)
                                            : 0);
            const std::int64_t tenth = av_rescale_q(static_cast<std::int64_t>(m_out.durationSeconds * AV_TIME_BASE / 10),
                                                    AV_TIME_BASE_Q, stream->time_base);
            // Where the container cannot seek, the frames are decoded from
            // the start up to that time (or the most frames after a seek).
            if (tenth > 0 && start < INT64_MAX - tenth) {
                want = start + tenth;
                // The seek's result is ignored: on failure decoding simply goes on from where the
                // file is.
                av_seek_frame(format, streamIndex, want, AVSEEK_FLAG_BACKWARD);
            }
        }
        error = DecodeUntil(streamIndex, want);
        if (!error.empty()) return error;
        // The retry happens only when nothing was decoded, a time was wanted and budget remains.
        // m_framesDecoded is not reset, so both passes share the frame count.
        if (m_framesDecoded == 0 && want != AV_NOPTS_VALUE && !m_input.OutOfTime()) {
            // Nothing from the seek (it landed past the last key frame
            // before that time, or the index lies): from the start again.
            avcodec_flush_buffers(m_decoder.get());
            // With stream index -1 the seek time is in AV_TIME_BASE, the unit format->start_time
            // is in.
            if (av_seek_frame(format, -1, format->start_time != AV_NOPTS_VALUE ? format->start_time : 0,
                              AVSEEK_FLAG_BACKWARD) >= 0) {
                error = DecodeUntil(streamIndex, want);
                if (!error.empty()) return error;
            }
        }
        if (m_framesDecoded == 0) return "no picture could be decoded";
        return Scale(ThumbnailKind::VideoFrame);
    }

    // The decoder and counters are reset because VideoFrame may have used them. The picture is the
    // stream's attached packet, so nothing is read from the file; it is sent once and then
    // drained.
    std::string CoverPicture(int streamIndex) {
        const AVStream* stream = m_input.Format()->streams[streamIndex];
        m_decoder.reset();
        m_framesDecoded = 0;
        m_decodeErrors = 0;
        std::string error = OpenDecoder(stream);
        if (!error.empty()) return error;
        m_frame.reset(av_frame_alloc());
        m_kept.reset(av_frame_alloc());
        if (!m_frame || !m_kept) return "out of memory";
        bool done = false;
        error = Decode(&stream->attached_pic, AV_NOPTS_VALUE, done);
        if (error.empty() && !done) error = Decode(nullptr, AV_NOPTS_VALUE, done);
        if (!error.empty()) return error;
        if (m_framesDecoded == 0) return "the cover picture could not be decoded";
        return Scale(ThumbnailKind::CoverPicture);
    }

    // The sample aspect ratio is used only between 1:100 and 100:1. For example, 720x480 with
    // 32:27 gives a shown width of about 853.3, rounded to 853, and the scaler stretches the
    // stored pixels to the tile.
    std::string Scale(ThumbnailKind kind) {
        const AVFrame* frame = m_kept.get();
        // The picture as it is shown: its pixels' own shape counted.
        double shownWidth = frame->width;
        AVRational aspect = frame->sample_aspect_ratio;
        if (aspect.num > 0 && aspect.den > 0 && aspect.num < 100 * aspect.den && aspect.den < 100 * aspect.num)
            shownWidth = shownWidth * aspect.num / aspect.den;
        int tileWidth = 0, tileHeight = 0;
        FitIntoBox(std::max(1, static_cast<int>(std::lround(shownWidth))), frame->height, m_limits.tileWidth,
                   m_limits.tileHeight, tileWidth, tileHeight);
        std::unique_ptr<SwsContext, ScaleFree> scale(sws_getContext(
            frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), tileWidth, tileHeight,
            AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
        if (!scale) return "cannot scale the picture";
        // The rows are tightly packed, three bytes a pixel, matching the stride below.
        std::vector<unsigned char> rgb(static_cast<std::size_t>(tileWidth) * tileHeight * 3);
        std::uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int strides[4] = {tileWidth * 3, 0, 0, 0};
        const int rows = sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
        // sws_scale returns the output rows written; any other count is taken as failure.
        if (rows != tileHeight) return "cannot scale the picture";
        m_out.kind = kind;
        m_out.tileWidth = tileWidth;
        m_out.tileHeight = tileHeight;
        m_out.rgb = std::move(rgb);
        return {};
    }

    MediaInput& m_input;
    const ThumbnailLimits& m_limits;
    MediaThumbnail& m_out;
    Codec m_decoder;
    Frame m_frame, m_kept;
    int m_framesDecoded = 0;
    int m_decodeErrors = 0;
};

// The open callback chooses a file or bytes. A zero or negative budget becomes 10 seconds, so
// reading is always bounded in time.
MediaThumbnail Make(const std::function<std::string(MediaInput&, const MediaInputLimits&)>& open,
                    const ThumbnailLimits& limits) {
    MediaThumbnail out;
    try {
        MediaInput input;
        MediaInputLimits inputLimits;
        inputLimits.timeBudgetSeconds = limits.timeBudgetSeconds > 0 ? limits.timeBudgetSeconds : 10;
        const std::string error = open(input, inputLimits);
        if (!error.empty()) {
            out.error = error;
            // outOfTime is reported only when no picture was made; a picture finished within the
            // budget counts as success.
            out.outOfTime = input.OutOfTime();
            return out;
        }
        Thumbnailer(input, limits, out).Run();
        out.outOfTime = out.kind == ThumbnailKind::None && input.OutOfTime();
    } catch (const std::bad_alloc&) {
        // Running out of memory discards everything found so far, probe fields included.
        out = MediaThumbnail();
        out.error = "out of memory";
    }
    // Guarantees that no pixels or tile size are returned without a kind.
    if (out.kind == ThumbnailKind::None) {
        out.rgb.clear();
        out.tileWidth = out.tileHeight = 0;
    }
    return out;
}

}  // namespace

// The scale is capped at 1, so a picture is never enlarged. For example, 853x480 into a 160x160
// box scales by min(1, 0.1876, 0.333) and gives 160x90. The clamp keeps each side between 1 and
// the box after rounding.
void FitIntoBox(int width, int height, int boxWidth, int boxHeight, int& tileWidth, int& tileHeight) {
    width = std::max(1, width);
    height = std::max(1, height);
    boxWidth = std::max(1, boxWidth);
    boxHeight = std::max(1, boxHeight);
    const double scale = std::min({1.0, static_cast<double>(boxWidth) / width, static_cast<double>(boxHeight) / height});
    tileWidth = std::clamp(static_cast<int>(std::lround(width * scale)), 1, boxWidth);
    tileHeight = std::clamp(static_cast<int>(std::lround(height * scale)), 1, boxHeight);
}

// The path is captured by reference; this is sound because Make calls the callback before it
// returns.
MediaThumbnail ThumbnailOfFile(const std::wstring& path, const ThumbnailLimits& limits) {
    return Make([&](MediaInput& input, const MediaInputLimits& inputLimits) { return input.Open(path, inputLimits); },
                limits);
}

// The bytes need only outlive this call, since the MediaInput over them lives inside Make.
MediaThumbnail ThumbnailOfBytes(const unsigned char* bytes, std::size_t size, const ThumbnailLimits& limits) {
    return Make([&](MediaInput& input, const MediaInputLimits& inputLimits) {
        return input.OpenBytes(bytes, size, inputLimits);
    }, limits);
}

}  // namespace platform
