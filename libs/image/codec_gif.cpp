// GIF through giflib, reading records only up to the first image: later frames of an animation
// are never decoded, so a file of many large frames costs one frame. The first frame is drawn
// on a transparent canvas of the logical screen size.
#include <gif_lib.h>

#include "libs/image/codec_own.h"

namespace avno::image {
namespace {

// make_gif_decoder opens the file just to learn the screen size, and decode opens it again from
// the first byte and walks the records. giflib pulls its bytes through read_input, which moves the
// position kept in Input. GifFile ties that position to the giflib handle and closes the handle on
// every return path. The file bytes are only viewed, so they must outlive the decoder.
constexpr std::string_view kGifName = "GIF";

struct Input {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

// At the end of the data it returns fewer bytes than asked, or 0, which giflib treats as a read
// error.
int read_input(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<Input*>(gif->UserData);
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), in->bytes.size() - in->pos);
  std::memcpy(out, in->bytes.data() + in->pos, count);
  in->pos += count;
  return static_cast<int>(count);
}

// giflib holds a pointer to input, so the object must stay where it is while the handle is open. A
// copy would also close the handle twice.
struct GifFile {
  Input input;
  GifFileType* gif = nullptr;
  ~GifFile() {
    if (gif != nullptr) DGifCloseFile(gif, nullptr);
  }
};

CodecError gif_error(int code) {
  const char* text = GifErrorString(code);
  return decode_error(kGifName, text != nullptr ? text : "the data is invalid");
}

std::expected<Picture, CodecError> decode(std::span<const std::uint8_t> file) {
  GifFile f{{file, 0}};
  int error = 0;
  f.gif = DGifOpen(&f.input, read_input, &error);
  if (f.gif == nullptr) return std::unexpected(gif_error(error));
  GifFileType* g = f.gif;
  auto pic = new_picture(Layout::rgba8, static_cast<std::uint32_t>(g->SWidth), static_cast<std::uint32_t>(g->SHeight));
  if (!pic) return pic;
  // No colour index is negative, so -1 means that no pixel is transparent.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return std::unexpected(gif_error(g->Error));
    if (type == TERMINATE_RECORD_TYPE) return std::unexpected(decode_error(kGifName, "the file has no image"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return std::unexpected(gif_error(g->Error));
      // ext[0] is the length of the sub-block and its data starts at ext[1]: bit 0 there says
      // whether the index in ext[4] is transparent.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // The remaining sub-blocks must be read through, or the next record would start in the
      // middle of this extension.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return std::unexpected(gif_error(g->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return std::unexpected(gif_error(g->Error));
    const GifImageDesc& d = g->Image;
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : g->SColorMap;
    if (map == nullptr) return std::unexpected(decode_error(kGifName, "the image has no colour table"));
    if (d.Width <= 0 || d.Height <= 0 || d.Width > 65535 || d.Height > 65535) {
      return std::unexpected(decode_error(kGifName, "the image has no pixels"));
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    std::vector<int> rows;
    if (d.Interlace) {
      // Interlaced lines arrive in four passes, and rows maps each arriving line to its place. A
      // height of 10 gives 0 8, 4, 2 6, 1 3 5 7 9.
      for (int start : {0, 4, 2, 1}) {
        for (int y = start; y < d.Height; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2) rows.push_back(y);
      }
    } else {
      for (int y = 0; y < d.Height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      // Lines come in sequence from one compressed stream, so a line outside the canvas must still
      // be read before it is skipped.
      if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return std::unexpected(gif_error(g->Error));
      const long cy = static_cast<long>(d.Top) + y;
      if (cy < 0 || cy >= g->SHeight) continue;
      for (int x = 0; x < d.Width; ++x) {
        const long cx = static_cast<long>(d.Left) + x;
        if (cx < 0 || cx >= g->SWidth) continue;
        const int index = line[static_cast<std::size_t>(x)];
        std::uint8_t* px = pic->data.data() + (static_cast<std::size_t>(cy) * pic->width + cx) * 4;
        // An index past the table leaves the colour bytes as they were; alpha is still set.
        if (index < map->ColorCount) {
          px[0] = map->Colors[index].Red, px[1] = map->Colors[index].Green, px[2] = map->Colors[index].Blue;
        }
        px[3] = index == transparent ? 0 : 255;
      }
    }
    return pic;
  }
}

}  // namespace

std::expected<std::unique_ptr<Decoder>, CodecError> make_gif_decoder(std::span<const std::uint8_t> file) {
  GifFile f{{file, 0}};
  int error = 0;
  f.gif = DGifOpen(&f.input, read_input, &error);
  if (f.gif == nullptr) return std::unexpected(gif_error(error));
  const auto w = static_cast<std::uint32_t>(std::max(f.gif->SWidth, 0));
  const auto h = static_cast<std::uint32_t>(std::max(f.gif->SHeight, 0));
  if (auto ok = check_sides(kGifName, w, h); !ok) return std::unexpected(ok.error());
  return header_decoder(w, h, Layout::rgba8, [file](std::uint64_t) { return decode(file); });
}

}  // namespace avno::image
