// The multimedia file I/O over stdio or a memory block. Offsets are kept in 64 bits so that a
// chunk size near 4 GiB can never wrap a position; nothing reads outside the file or the block.
#include "Windows/WinMM.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

struct HMMIO__ {
  FILE* file = nullptr;
  std::vector<char> owned;  // the file's buffer
  char* buffer = nullptr;
  LONG bufferSize = 0;
  long long bufferOffset = 0;  // position of buffer[0] in the data
  char* next = nullptr;
  char* endRead = nullptr;
  long long size = 0;  // of the file or the block
  bool memory = false;
};

namespace {

long long Position(const HMMIO__* h) { return h->bufferOffset + (h->next - h->buffer); }

// Reads the file's next buffer at the current position; false at the end or on an error.
bool Fill(HMMIO__* h) {
  if (h->memory) return false;
  h->bufferOffset = Position(h);
  if (std::fseek(h->file, static_cast<long>(h->bufferOffset), SEEK_SET) != 0) return false;
  const size_t n = std::fread(h->buffer, 1, static_cast<size_t>(h->bufferSize), h->file);
  h->next = h->buffer;
  h->endRead = h->buffer + n;
  return n > 0;
}

bool SeekTo(HMMIO__* h, long long pos) {
  if (pos < 0 || pos > h->size) return false;
  if (h->memory) {
    h->next = h->buffer + pos;
    return true;
  }
  h->bufferOffset = pos;
  h->next = h->endRead = h->buffer;
  return true;
}

bool ReadExact(HMMIO__* h, void* out, LONG n) { return mmioRead(h, static_cast<char*>(out), n) == n; }

}  // namespace

HMMIO mmioOpenA(LPSTR pszFileName, LPMMIOINFO pmmioinfo, DWORD fdwOpen) {
  if (fdwOpen & (MMIO_WRITE | MMIO_READWRITE)) {
    // Memory files are opened read-write by their callers; nothing here ever writes.
    if (!pmmioinfo || pmmioinfo->fccIOProc != FOURCC_MEM) return nullptr;
  }
  auto* h = new HMMIO__();
  if (pmmioinfo && pmmioinfo->fccIOProc == FOURCC_MEM) {
    if (!pmmioinfo->pchBuffer || pmmioinfo->cchBuffer < 0) {
      pmmioinfo->wErrorRet = MMIOERR_CANNOTEXPAND;
      delete h;
      return nullptr;
    }
    h->memory = true;
    h->buffer = h->next = pmmioinfo->pchBuffer;
    h->bufferSize = pmmioinfo->cchBuffer;
    h->endRead = h->buffer + h->bufferSize;
    h->size = h->bufferSize;
    return h;
  }
  struct stat st;
  // A FIFO or a device would block or never end: only regular files are media files.
  if (!pszFileName || stat(pszFileName, &st) != 0 || !S_ISREG(st.st_mode) ||
      !(h->file = std::fopen(pszFileName, "rbe"))) {
    if (pmmioinfo) pmmioinfo->wErrorRet = MMIOERR_CANNOTREAD;
    delete h;
    return nullptr;
  }
  h->size = st.st_size;
  h->owned.resize(MMIO_DEFAULTBUFFER);
  h->buffer = h->next = h->endRead = h->owned.data();
  h->bufferSize = MMIO_DEFAULTBUFFER;
  return h;
}

MMRESULT mmioClose(HMMIO h, UINT) {
  if (!h) return MMIOERR_CANNOTREAD;
  if (h->file) std::fclose(h->file);
  delete h;
  return MMSYSERR_NOERROR;
}

LONG mmioRead(HMMIO h, char* pch, LONG cch) {
  if (!h || cch < 0 || (cch > 0 && !pch)) return -1;
  LONG done = 0;
  while (done < cch) {
    if (h->next >= h->endRead && !Fill(h)) break;
    const LONG n = std::min<LONG>(cch - done, static_cast<LONG>(h->endRead - h->next));
    std::memcpy(pch + done, h->next, static_cast<size_t>(n));
    h->next += n;
    done += n;
  }
  return done;
}

LONG mmioSeek(HMMIO h, LONG lOffset, int iOrigin) {
  if (!h) return -1;
  long long base = 0;
  if (iOrigin == SEEK_CUR)
    base = Position(h);
  else if (iOrigin == SEEK_END)
    base = h->size;
  else if (iOrigin != SEEK_SET)
    return -1;
  const long long pos = base + lOffset;
  if (pos > 0x7FFFFFFFLL || !SeekTo(h, pos)) return -1;
  return static_cast<LONG>(pos);
}

MMRESULT mmioDescend(HMMIO h, LPMMCKINFO ck, const MMCKINFO* parent, UINT flags) {
  if (!h || !ck) return MMIOERR_CHUNKNOTFOUND;
  const long long parentEnd = parent ? static_cast<long long>(parent->dwDataOffset) + parent->cksize : h->size;
  const FOURCC wantedId = ck->ckid, wantedType = ck->fccType;
  for (;;) {
    const long long start = Position(h);
    if (start + 8 > parentEnd) return MMIOERR_CHUNKNOTFOUND;
    DWORD head[2];
    if (!ReadExact(h, head, 8)) return MMIOERR_CHUNKNOTFOUND;
    MMCKINFO found = {head[0], head[1], 0, static_cast<DWORD>(start + 8), 0};
    const bool list = found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST;
    if (list && !ReadExact(h, &found.fccType, 4)) return MMIOERR_CHUNKNOTFOUND;
    bool match = true;
    if (flags & MMIO_FINDCHUNK)
      match = found.ckid == wantedId;
    else if (flags & MMIO_FINDRIFF)
      match = found.ckid == FOURCC_RIFF && found.fccType == wantedType;
    else if (flags & MMIO_FINDLIST)
      match = found.ckid == FOURCC_LIST && found.fccType == wantedType;
    if (match) {
      *ck = found;
      return MMSYSERR_NOERROR;
    }
    const long long skip = start + 8 + found.cksize + (found.cksize & 1);
    if (skip >= parentEnd || !SeekTo(h, skip)) return MMIOERR_CHUNKNOTFOUND;
  }
}

MMRESULT mmioAscend(HMMIO h, LPMMCKINFO ck, UINT) {
  if (!h || !ck) return MMIOERR_CANNOTSEEK;
  const long long end = static_cast<long long>(ck->dwDataOffset) + ck->cksize + (ck->cksize & 1);
  // A chunk's pad byte may be missing at the very end of the data.
  if (!SeekTo(h, end) && !SeekTo(h, end - (ck->cksize & 1))) return MMIOERR_CANNOTSEEK;
  return MMSYSERR_NOERROR;
}

MMRESULT mmioGetInfo(HMMIO h, LPMMIOINFO info, UINT) {
  if (!h || !info) return MMIOERR_UNBUFFERED;
  std::memset(info, 0, sizeof(*info));
  info->fccIOProc = h->memory ? FOURCC_MEM : FOURCC_DOS;
  info->cchBuffer = h->bufferSize;
  info->pchBuffer = h->buffer;
  info->pchNext = h->next;
  info->pchEndRead = h->endRead;
  info->lBufOffset = static_cast<LONG>(h->bufferOffset);
  info->lDiskOffset = static_cast<LONG>(h->bufferOffset + (h->endRead - h->buffer));
  info->hmmio = h;
  return MMSYSERR_NOERROR;
}

MMRESULT mmioSetInfo(HMMIO h, const MMIOINFO* info, UINT) {
  if (!h || !info || info->pchNext < h->buffer || info->pchNext > h->endRead) return MMIOERR_UNBUFFERED;
  h->next = info->pchNext;
  return MMSYSERR_NOERROR;
}

MMRESULT mmioAdvance(HMMIO h, LPMMIOINFO info, UINT) {
  if (!h || !info) return MMIOERR_UNBUFFERED;
  if (mmioSetInfo(h, info, 0) != MMSYSERR_NOERROR) return MMIOERR_UNBUFFERED;
  // At the end of the data the buffer stays empty (pchNext == pchEndRead), as on Windows.
  if (h->next >= h->endRead && !h->memory) Fill(h);
  return mmioGetInfo(h, info, 0);
}
