/*
 * Opens a media file with libavformat, opens a decoder for its best video and best audio stream,
 * then reads every packet and feeds it to the matching decoder, draining ready frames after each
 * send and again after a final flush. Frames add to the result's counters and, for video, widen a
 * timestamp span kept per track. Durations are derived at the end, and ok is set only when reading
 * stopped at end of file.
 */
#include "support/MediaDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <memory>

namespace testing_support {

namespace {

// State of one stream: index stays -1 and decoder stays null when the file lacks such a stream,
// and the timestamps are in the stream's time base.
struct Track {
    int index = -1;
    AVCodecContext* decoder = nullptr;
    std::int64_t firstPts = AV_NOPTS_VALUE;
    std::int64_t endPts = AV_NOPTS_VALUE;  // the end of the latest picture
    ~Track() { avcodec_free_context(&decoder); }
};

std::string Text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

DecodedMedia DecodeFully(const std::string& path) {
    av_log_set_level(AV_LOG_FATAL);
    DecodedMedia result;
    AVFormatContext* format = nullptr;
    int code = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (code < 0) {
        result.error = "cannot open: " + Text(code);
        return result;
    }
    // Calls avformat_close_input with the address of format at every return below, early ones
    // included.
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closer(&format, avformat_close_input);
    if ((code = avformat_find_stream_info(format, nullptr)) < 0) {
        result.error = "no stream info: " + Text(code);
        return result;
    }
    result.formatName = format->iformat->name;

    Track video, audio;
    for (Track* track : {&video, &audio}) {
        const AVMediaType type = track == &video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        const AVCodec* codec = nullptr;
        const int index = av_find_best_stream(format, type, -1, -1, &codec, 0);
        if (index < 0 || codec == nullptr) continue;
        track->index = index;
        track->decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(track->decoder, format->streams[index]->codecpar);
        track->decoder->pkt_timebase = format->streams[index]->time_base;
        if ((code = avcodec_open2(track->decoder, codec, nullptr)) < 0) {
            result.error = std::string("cannot open the decoder of ") + codec->name + ": " + Text(code);
            return result;
        }
        (track == &video ? result.videoCodec : result.audioCodec) = codec->name;
    }

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Pulls frames until the decoder returns anything but 0 (it needs more input or has ended);
    // unreferencing each one lets frame be reused.
    const auto drain = [&](Track& track) {
        while (avcodec_receive_frame(track.decoder, frame) == 0) {
            if (&track == &audio) {
                result.audioSamples += frame->nb_samples;
            } else {
                ++result.videoFrames;
                const std::int64_t pts = frame->best_effort_timestamp;
                if (pts != AV_NOPTS_VALUE) {
                    const AVStream* stream = format->streams[track.index];
                    // A picture lasts until the next one: one frame interval.
                    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
                    // One frame interval in the stream's time base: at 25/1 frames per second and
                    // a time base of 1/12800 that is 512 ticks; with no known rate it is 0.
                    std::int64_t length = rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), stream->time_base) : 0;
                    // Minimum and maximum, not first and last, so the span holds whatever order
                    // the timestamps come in.
                    if (track.firstPts == AV_NOPTS_VALUE || pts < track.firstPts) track.firstPts = pts;
                    if (track.endPts == AV_NOPTS_VALUE || pts + length > track.endPts) track.endPts = pts + length;
                }
            }
            av_frame_unref(frame);
        }
    };
    bool readToEnd = false;
    for (;;) {
        code = av_read_frame(format, packet);
        if (code == AVERROR_EOF) {
            readToEnd = true;
            break;
        }
        if (code < 0) {
            result.error = "read failed: " + Text(code);
            break;
        }
        for (Track* track : {&video, &audio}) {
            if (track->decoder == nullptr || packet->stream_index != track->index) continue;
            // A refused packet is counted, and the decoder is drained anyway.
            if (avcodec_send_packet(track->decoder, packet) < 0) ++result.decodeErrors;
            drain(*track);
        }
        av_packet_unref(packet);
    }
    for (Track* track : {&video, &audio}) {
        if (track->decoder == nullptr) continue;
        // A null packet flushes the decoder, so drain returns the frames it still holds.
        avcodec_send_packet(track->decoder, nullptr);
        drain(*track);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);

    // With firstPts 0, endPts 25600 and a time base of 1/12800, videoSeconds is 2.0.
    if (video.firstPts != AV_NOPTS_VALUE)
        result.videoSeconds = (video.endPts - video.firstPts) * av_q2d(format->streams[video.index]->time_base);
    if (audio.decoder != nullptr && audio.decoder->sample_rate > 0)
        result.audioSeconds = static_cast<double>(result.audioSamples) / audio.decoder->sample_rate;
    result.ok = readToEnd;
    return result;
}

}  // namespace testing_support
