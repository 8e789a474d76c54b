// PNG through libpng's simplified API, JPEG through libjpeg, and the writers.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "D3DX9/D3DX9Tex.h"
#include "D3DX9/D3DXPixels.h"

namespace d3dx {

namespace {

// Upper bound per side for both decoders. At the limit a four-byte picture takes 16384 * 16384 * 4
// = 1 GiB, so the size sums still fit a 32-bit size_t.
const UINT kMaxDimension = 16384;

// Leaves exactly one level, whatever the image held before. The bytes must be tightly packed rows
// of w * 4 in B, G, R, A order; they are moved in, not copied, when the caller passes an rvalue.
void StoreArgb(DecodedImage* out, UINT w, UINT h, std::vector<BYTE> bytes) {
  out->format = D3DFMT_A8R8G8B8;
  out->levels.resize(1);
  out->levels[0].width = w;
  out->levels[0].height = h;
  out->levels[0].bytes = std::move(bytes);
}

// ---- JPEG error handling: libjpeg's errors longjmp back, and so do its warnings of corrupt data.

struct JpegError {
  // Must stay the first member: libjpeg only hands back a pointer to this part, and the handlers
  // cast it to the whole JpegError.
  jpeg_error_mgr pub;
  jmp_buf jump;
  // Set just before the jump when the input ran out, so that DecodeJpeg can log that cause
  // separately.
  bool truncated = false;
};

// libjpeg requires that error_exit never returns. The jump lands in the setjmp branch of
// DecodeJpeg or EncodeJpeg, which destroys the libjpeg object and returns a failure code.
void JpegErrorExit(j_common_ptr cinfo) {
  JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
  char msg[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, msg);
  Log("JPEG: %s", msg);
  longjmp(err->jump, 1);
}

// A warning that the data is corrupt (or ends early) fails the read: libjpeg would go on and
// hand back a picture with made-up parts. The others (an unknown JFIF revision or colour
// transform) leave the pixels sound.
bool JpegDataIsCorrupt(int code) {
  switch (code) {
    case JWRN_ARITH_BAD_CODE: case JWRN_BOGUS_PROGRESSION: case JWRN_EXTRANEOUS_DATA: case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE: case JWRN_JPEG_EOF: case JWRN_MUST_RESYNC: case JWRN_NOT_SEQUENTIAL:
    case JWRN_TOO_MUCH_DATA:
      return true;
    default:
      return false;
  }
}

// libjpeg passes -1 for a warning and 0 or more for trace output. Each warning is logged, but only
// those JpegDataIsCorrupt picks out end the decode; after the others this returns and libjpeg
// carries on.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
  char msg[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, msg);
  Log("JPEG: %s", msg);
  if (JpegDataIsCorrupt(cinfo->err->msg_code)) {
    err->truncated = cinfo->err->msg_code == JWRN_JPEG_EOF;
    longjmp(err->jump, 1);
  }
}

}  // namespace

// Reads the header first, then the pixels unless infoOnly is set. The header fields of out are
// filled before the pixels are read, so a failure in that later step leaves them set while levels
// is untouched.
HRESULT DecodePng(const BYTE* d, size_t size, bool infoOnly, DecodedImage* out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, d, size)) {
    Log("PNG: %s", img.message);
    png_image_free(&img);
    return D3DXERR_INVALIDDATA;
  }
  if (img.width == 0 || img.height == 0 || img.width > kMaxDimension || img.height > kMaxDimension) {
    Log("PNG: width or height is 0 or too large");
    png_image_free(&img);
    return D3DXERR_INVALIDDATA;
  }
  // These flags describe the file as stored, so they have to be read before img.format is
  // overwritten with the wanted output format.
  const bool alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0, colour = (img.format & PNG_FORMAT_FLAG_COLOR) != 0;
  // Tested first because a palette picture also carries the colour flag and would otherwise be
  // reported as a true-colour format.
  if (img.format & PNG_FORMAT_FLAG_COLORMAP)
    out->fileFormat = D3DFMT_P8;
  else if (colour)
    out->fileFormat = alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  else
    out->fileFormat = alpha ? D3DFMT_A8L8 : D3DFMT_L8;
  out->width = img.width;
  out->height = img.height;
  out->fileType = D3DXIFF_PNG;
  if (infoOnly) {
    png_image_free(&img);
    return S_OK;
  }
  img.format = PNG_FORMAT_BGRA;  // byte order of A8R8G8B8
  // PNG_IMAGE_SIZE depends on img.format, so it must follow the assignment above: a 2 x 3 picture
  // needs 2 * 4 * 3 = 24 bytes.
  std::vector<BYTE> bytes(PNG_IMAGE_SIZE(img));
  // The row stride of 0 means tightly packed rows, top row first. No background is needed as alpha
  // is kept, and no colour map as the output is not indexed. libpng releases its own state here,
  // so the success path has no png_image_free.
  if (!png_image_finish_read(&img, nullptr, bytes.data(), 0, nullptr)) {
    Log("PNG: %s", img.message);
    png_image_free(&img);
    return D3DXERR_INVALIDDATA;
  }
  StoreArgb(out, img.width, img.height, std::move(bytes));
  return S_OK;
}

HRESULT DecodeJpeg(const BYTE* d, size_t size, bool infoOnly, DecodedImage* out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // The error manager has to be in place before jpeg_create_decompress, which can already report
  // errors through it.
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.emit_message = JpegEmitMessage;
  // Declared ahead of setjmp so that a longjmp does not skip its destructor; the buffer is then
  // released by the normal return.
  std::vector<BYTE> bytes;
  // setjmp returns 0 on the first pass and 1 when a handler jumps back, so every libjpeg failure
  // below ends up here.
  if (setjmp(err.jump)) {
    if (err.truncated) Log("JPEG: data ends before the picture does");
    jpeg_destroy_decompress(&cinfo);
    return D3DXERR_INVALIDDATA;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, d, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > kMaxDimension ||
      cinfo.image_height > kMaxDimension) {
    Log("JPEG: width or height is 0 or too large");
    jpeg_destroy_decompress(&cinfo);
    return D3DXERR_INVALIDDATA;
  }
  // libjpeg converts these only to CMYK, not to the BGRA asked for below, so they are refused
  // before decompression starts.
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    Log("JPEG: CMYK pictures are not supported");
    jpeg_destroy_decompress(&cinfo);
    return D3DXERR_INVALIDDATA;
  }
  out->width = cinfo.image_width;
  out->height = cinfo.image_height;
  // Describes the file, not the result: a greyscale JPEG is reported as L8, yet its pixels are
  // still expanded to four bytes.
  out->fileFormat = cinfo.num_components == 1 ? D3DFMT_L8 : D3DFMT_X8R8G8B8;
  out->fileType = D3DXIFF_JPG;
  if (infoOnly) {
    jpeg_destroy_decompress(&cinfo);
    return S_OK;
  }
  // Must sit between jpeg_read_header, which sets a default output colour space, and
  // jpeg_start_decompress, which acts on it.
  cinfo.out_color_space = JCS_EXT_BGRA;  // byte order of A8R8G8B8, alpha 255
  jpeg_start_decompress(&cinfo);
  const size_t stride = static_cast<size_t>(cinfo.output_width) * 4;
  bytes.resize(stride * cinfo.output_height);
  // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out afresh
  // on each pass.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = bytes.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  StoreArgb(out, out->width, out->height, std::move(bytes));
  return S_OK;
}

// ---- Writers

namespace {

// Gives the writers tightly packed rows, width * 4 bytes each, top row first. Four bytes per pixel
// are used even without alpha.
std::vector<BYTE> ToBgra(const Picture& pic, bool alpha) {
  std::vector<BYTE> bytes(static_cast<size_t>(pic.width) * pic.height * 4);
  WritePixels(alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, pic, bytes.data(), static_cast<size_t>(pic.width) * 4);
  return bytes;
}

// Low byte first whatever the host's byte order, and bits above 16 are dropped: 2835 is 0x0B13 and
// is stored as 13 0B.
void Put16(std::vector<BYTE>* v, DWORD x) {
  v->push_back(static_cast<BYTE>(x));
  v->push_back(static_cast<BYTE>(x >> 8));
}
void Put32(std::vector<BYTE>* v, DWORD x) {
  Put16(v, x & 0xffff);
  Put16(v, x >> 16);
}

HRESULT EncodeBmp(const Picture& pic, bool alpha, std::vector<BYTE>* out) {
  const std::vector<BYTE> bgra = ToBgra(pic, alpha);
  const UINT bpp = alpha ? 32 : 24;
  // BMP rows are padded to a multiple of four bytes. Three pixels at 24 bits are 72 bits: (72 +
  // 31) / 32 = 3, times 4 = 12 bytes, of which 9 are pixels.
  const size_t stride = ((static_cast<size_t>(pic.width) * bpp + 31) / 32) * 4;
  const size_t dataSize = stride * pic.height;
  out->clear();
  out->push_back('B');
  out->push_back('M');
  // The headers take 14 + 40 = 54 bytes, which is also the offset of the pixels. The fields are
  // appended in file order, so adding or dropping one shifts all that follow.
  Put32(out, static_cast<DWORD>(54 + dataSize));
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, pic.width);
  Put32(out, pic.height);  // bottom-up
  Put16(out, 1);
  Put16(out, bpp);
  Put32(out, 0);  // BI_RGB
  Put32(out, static_cast<DWORD>(dataSize));
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  // The zero fill also supplies the padding at the end of each row.
  out->resize(54 + dataSize, 0);
  for (UINT y = 0; y < pic.height; ++y) {
    // Row 0 of the picture goes to the end of the file: with a height of 3, y = 0 lands in stored
    // row 2.
    BYTE* row = out->data() + 54 + stride * (pic.height - 1 - y);
    const BYTE* src = &bgra[static_cast<size_t>(y) * pic.width * 4];
    // At 24 bits only B, G and R are copied and the fourth source byte is skipped.
    for (UINT x = 0; x < pic.width; ++x) std::memcpy(row + x * (bpp / 8), src + x * 4, bpp / 8);
  }
  return S_OK;
}

HRESULT EncodePng(const Picture& pic, bool alpha, std::vector<BYTE>* out) {
  std::vector<BYTE> bgra = ToBgra(pic, true);
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = pic.width;
  img.height = pic.height;
  img.format = PNG_FORMAT_BGRA;
  if (!alpha) {  // drop the alpha byte: libpng writes BGR from 3-byte pixels
    // Packs in place, front to back. The target never passes the source, so unread pixels survive:
    // pixel 1 moves from bytes 4-6 to 3-5. Those ranges overlap, hence memmove.
    for (size_t i = 0, n = static_cast<size_t>(pic.width) * pic.height; i < n; ++i)
      std::memmove(&bgra[i * 3], &bgra[i * 4], 3);
    img.format = PNG_FORMAT_BGR;
  }
  png_alloc_size_t size = 0;
  // With a null buffer libpng only works out the size needed; the second call does the writing.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, bgra.data(), 0, nullptr)) {
    Log("PNG: %s", img.message);
    return E_FAIL;
  }
  out->resize(size);
  if (!png_image_write_to_memory(&img, out->data(), &size, 0, bgra.data(), 0, nullptr)) {
    Log("PNG: %s", img.message);
    return E_FAIL;
  }
  // The second call sets size to the bytes really written, so the vector is cut to match.
  out->resize(size);
  return S_OK;
}

HRESULT EncodeJpeg(const Picture& pic, std::vector<BYTE>* out) {
  std::vector<BYTE> bgra = ToBgra(pic, false);
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(mem);
    return E_FAIL;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = pic.width;
  cinfo.image_height = pic.height;
  cinfo.input_components = 4;
  // Has to be set before jpeg_set_defaults, which chooses the file's colour space from it. The X
  // byte of each pixel is ignored.
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(pic.width) * 4;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = bgra.data() + stride * cinfo.next_scanline;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // mem and memSize are final only after jpeg_finish_compress. The buffer was allocated by libjpeg
  // with malloc and stays ours to free, even after the compressor is destroyed.
  out->assign(mem, mem + memSize);
  free(mem);
  return S_OK;
}

HRESULT EncodeDds(const Picture& pic, std::vector<BYTE>* out) {
  // Four bytes of magic plus a 124-byte header; fields not set below stay zero. A 4 x 2 picture
  // gives 128 + 4 * 2 * 4 = 160 bytes in all.
  out->assign(128, 0);
  BYTE* h = out->data();
  // Writes through a pointer into out, so every put must come before the insert below, which may
  // move the vector's storage.
  auto put = [h](size_t at, DWORD v) { std::memcpy(h + at, &v, 4); };
  std::memcpy(h, "DDS ", 4);
  put(4, 124);
  put(8, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);  // caps, height, width, pitch, pixel format
  put(12, pic.height);
  put(16, pic.width);
  put(20, pic.width * 4);
  put(76, 32);
  put(80, 0x41);  // RGB with alpha
  put(88, 32);
  // Red, green, blue and alpha masks of a little-endian 32-bit pixel, matching the B, G, R, A
  // bytes that ToBgra returns.
  put(92, 0xff0000);
  put(96, 0xff00);
  put(100, 0xff);
  put(104, 0xff000000);
  put(108, 0x1000);  // texture
  std::vector<BYTE> bgra = ToBgra(pic, true);
  out->insert(out->end(), bgra.begin(), bgra.end());
  return S_OK;
}

}  // namespace

// The alpha flag matters only for BMP, DIB and PNG: JPEG has no alpha and DDS always stores it. An
// empty picture or an unsupported type returns before out is touched.
HRESULT EncodeImage(DWORD fileType, const Picture& pic, bool alpha, std::vector<BYTE>* out) {
  if (pic.width == 0 || pic.height == 0) return D3DERR_INVALIDCALL;
  switch (fileType) {
    case D3DXIFF_BMP:
    case D3DXIFF_DIB: return EncodeBmp(pic, alpha, out);
    case D3DXIFF_PNG: return EncodePng(pic, alpha, out);
    case D3DXIFF_JPG: return EncodeJpeg(pic, out);
    case D3DXIFF_DDS: return EncodeDds(pic, out);
    default:
      Log("saving as image file format %u is not supported", static_cast<unsigned>(fileType));
      return D3DERR_INVALIDCALL;
  }
}

}  // namespace d3dx
