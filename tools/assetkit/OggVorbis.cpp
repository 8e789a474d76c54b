/*
 * Pushes sound through libvorbis and libogg into one byte vector. The header packets go first;
 * then each chunk of samples is submitted and drained into packets, which the stream gathers into
 * pages. A final empty submission and a flush bring out what is left.
 */
#include "OggVorbis.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <stdexcept>

namespace assetkit {

namespace {

void AppendPage(const ogg_page& page, std::vector<uint8_t>* out) {
  out->insert(out->end(), page.header, page.header + page.header_len);
  out->insert(out->end(), page.body, page.body + page.body_len);
}

}  // namespace

std::vector<uint8_t> EncodeOggVorbis(const Sound& sound, float quality) {
  vorbis_info info;
  vorbis_info_init(&info);
  // Only info has been set up at this point, so it is all that needs clearing before the throw.
  if (vorbis_encode_init_vbr(&info, sound.channels, sound.rate, quality) != 0) {
    vorbis_info_clear(&info);
    throw std::runtime_error("libvorbisenc refused the channel count, rate or quality");
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_comment_add_tag(&comment, "ENCODER", "Hollowmere soundgen");
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 0x486D5344);  // fixed serial: reproducible files

  std::vector<uint8_t> out;
  // The three headers are flushed onto pages of their own, so that audio data starts on a fresh
  // page.
  ogg_packet header, commentPacket, codebooks;
  vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebooks);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &commentPacket);
  ogg_stream_packetin(&stream, &codebooks);
  ogg_page page;
  while (ogg_stream_flush(&stream, &page) != 0) AppendPage(page, &out);

  const int frames = sound.Frames();
  const int chunk = 4096;
  // Analysed blocks pass through the bitrate manager, which hands out the finished packets.
  // pageout yields a page only once enough data has gathered.
  auto drain = [&]() {
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page) != 0) AppendPage(page, &out);
      }
    }
  };
  for (int at = 0; at < frames; at += chunk) {
    const int n = std::min(chunk, frames - at);
    float** buffer = vorbis_analysis_buffer(&dsp, n);
    for (int i = 0; i < n; ++i) {
      // libvorbis wants one array per channel: stereo frame 10 comes from samples 20 and 21.
      for (int c = 0; c < sound.channels; ++c)
        buffer[c][i] = sound.samples[static_cast<size_t>(at + i) * sound.channels + c];
    }
    vorbis_analysis_wrote(&dsp, n);
    drain();
  }
  vorbis_analysis_wrote(&dsp, 0);  // end of stream: the last granule position trims the padding
  drain();
  while (ogg_stream_flush(&stream, &page) != 0) AppendPage(page, &out);

  // Torn down in reverse order of dependence: the block and dsp state refer to info, so it goes
  // last.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

}  // namespace assetkit
