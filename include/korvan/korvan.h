/* Korvan: DV codec (DV25, DV50, DVCPRO HD).
 *
 * Frames are compressed from and decompressed to packed pixel formats named
 * by FOURCC, split over up to eight threads. DVGetInfo and DVGetInfoEx
 * report what a DV frame holds without decoding it. Usable from C and C++.
 *
 * Threads. Handles may run concurrently: each has its own lock, so calls on
 * different handles (and handle-less calls) run at the same time, and calls
 * on one handle from several threads run one frame at a time. A frame is
 * split over n workers, n being the number of processors the process may
 * run on when first asked (its affinity mask), at most 8, or 1 with
 * kDVFlagSingleThread. The calling thread is worker 0 and works its own
 * share; workers 1 to n-1 run on threads of the handle's, started at its
 * first frame and kept, asleep between frames, until DVDone (the
 * handle-less calls start and join theirs within the call). A handle keeps
 * one pool for decoding and one for encoding: used both ways, it keeps up
 * to 2 x (n - 1) threads (14 on 8 processors, 15 with the caller's). The
 * library never changes a thread's processor affinity, and calls back
 * nothing. */
#ifndef KORVAN_KORVAN_H
#define KORVAN_KORVAN_H

#include <stdint.h>

#include "korvan/korvan_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DVHandle DVHandle;

/* Pixel formats: four bytes in memory spelling the code, read as a
 * little-endian 32-bit value. R555 and R565 are for decoding only. */
enum {
  kDVFourCC_YUY2 = 0x32595559, /* Y, Cb, Y, Cr */
  kDVFourCC_YUYV = 0x56595559, /* same as YUY2 */
  kDVFourCC_YuYv = 0x76597559, /* Y, Cb, Y, Cr in video levels, unclamped */
  kDVFourCC_UYVY = 0x59565955, /* Cb, Y, Cr, Y */
  kDVFourCC_UyVy = 0x79567955, /* Cb, Y, Cr, Y in video levels, unclamped */
  kDVFourCC_BGR3 = 0x33524742, /* B, G, R */
  kDVFourCC_R24C = 0x43343252, /* B, G, R, studio range */
  kDVFourCC_BGR4 = 0x34524742, /* B, G, R, X */
  kDVFourCC_BGRA = 0x41524742, /* B, G, R, A (encoding honours alpha) */
  kDVFourCC_R32C = 0x43323352, /* B, G, R, X, studio range */
  kDVFourCC_VUYA = 0x41595556, /* Cr, Cb, Y, A */
  kDVFourCC_R555 = 0x35353552, /* 16-bit 5-5-5 */
  kDVFourCC_R565 = 0x35363552  /* 16-bit 5-6-5 */
};

/* The flags argument of the buffer calls. */
typedef enum DVCodecFlags {
  /* Exchange the two lines of every field pair in each block (decoded HD
   * field-mode macroblocks exchange upper and lower blocks instead); cleared
   * for 720-line material. */
  kDVFlagSwapFieldLines = 0x1,
  /* Decoding: single-pass block decoding; encoding: single-pass rate control. */
  kDVFlagSinglePass = 0x2,
  /* Decoding: ignore the 16:9 indication; encoding: mark the stream 16:9. */
  kDVFlagWide = 0x4,
  kDVFlagEncode411 = 0x8,           /* 25 Mb/s 4:1:1 */
  kDVFlagEncodeNoHeader = 0x10,     /* 149-block sequences */
  kDVFlagEncodeVideoOnly = 0x20,    /* write only the video DIF blocks */
  kDVFlagEncodeHD50Hz = 0x40,       /* with kDVFlagEncodeHD: the 50 Hz type */
  kDVFlagEncode50Mbps = 0x100,      /* with kDVFlagEncode411: 50 Mb/s */
  kDVFlagEncodeHD = 0x400,          /* DVCPRO HD; the height picks 720 or 1080 lines */
  kDVFlagEncodeSecondFrame = 0x800, /* second frame of a 720-line pair */
  kDVFlagSingleThread = 0x10000,    /* one worker, no threads */
  kDVFlagAlphaOverBlack = 0x100000  /* alpha-aware sources composite over black */
} DVCodecFlags;

/* Format kind of the information records. */
enum {
  kDVKind25 = 1,        /* 25 Mb/s (4:2:0 at 625/50, 4:1:1 at 525/60) */
  kDVKind25APT411 = 2,  /* 25 Mb/s 4:1:1 marked by the header */
  kDVKind50 = 3,        /* 50 Mb/s */
  kDVKindHD720 = 4,     /* DVCPRO HD 720-line */
  kDVKindHD1080 = 5     /* DVCPRO HD 1080-line */
};

/* Scan code of the information records. */
enum { kDVScanProgressive = 1, kDVScanInterlaced = 2, kDVScanInterlaced1080 = 3 };

/* Filled by DVGetInfo; every field is cleared first. */
typedef struct DVInfo {
  uint32_t width;
  uint32_t height;
  uint32_t aspect_numerator;
  uint32_t aspect_denominator;
  uint32_t rate_code; /* BCD: 0x24, 0x25, 0x30, 0x50, 0x60 */
  uint32_t rate_numerator;
  uint32_t rate_denominator;
  uint32_t pulldown;  /* 0 none; 1, 2 for 24-frame material; 3 for 720-line 25/30 */
  uint32_t pulldown_phase;
  uint32_t rate_override;
  uint32_t scan;
  uint32_t frame_bytes;
  uint32_t reserved[5];
  uint32_t kind;
} DVInfo;

typedef struct DVAudioInfo {
  uint32_t tag; /* 4 */
  uint32_t reserved1[3];
  uint32_t sample_rate; /* 48000, 44100, 32000, or 0 */
  uint32_t bits_per_sample;
  uint32_t channels; /* 0 to 2 */
  uint32_t reserved2[2];
  uint32_t bytes_per_sample_frame;
} DVAudioInfo;

/* Caller-sized: set size to the bytes you pass; a field is written only when
 * the size covers it whole. */
typedef struct DVInfoEx {
  uint32_t size;
  uint32_t width;
  uint32_t height;
  uint32_t aspect_numerator;
  uint32_t aspect_denominator;
  uint32_t rate_code;
  uint32_t rate_numerator;
  uint32_t nominal_rate_code;
  uint32_t nominal_rate_numerator;
  uint32_t integer_rate;
  uint32_t rate_denominator;
  uint32_t pulldown;
  uint32_t pulldown_phase; /* 15 when none */
  uint32_t rate_override;
  uint32_t scan;
  uint32_t frame_bytes;
  uint32_t reserved;
  uint32_t kind;
} DVInfoEx;

/* Caller-sized like DVInfoEx; the size word is kept and every other byte is
 * cleared first. Per DIF channel c (0-3) the arrays hold four entries: the
 * first audio channel of the channel's first half, its 12-bit partner, the
 * first audio channel of the second half, its partner. */
typedef struct DVAudioInfoEx {
  uint32_t size;
  uint32_t tag; /* 4 */
  uint32_t channels;
  uint32_t sample_rate;
  uint32_t bits_per_sample;
  uint32_t bytes_per_sample_frame;
  uint32_t channels_per_frame; /* by the source pack's STYPE */
  uint32_t reserved1[4];       /* never written */
  uint32_t present[16];
  uint32_t present_copy[16];
  uint32_t present_valid; /* 1 */
  uint32_t reserved2[17];
  uint32_t locked; /* LF of the last DIF channel parsed */
  uint32_t bytes_per_sample_frame_copy;
  uint32_t samples_per_frame[16];
} DVAudioInfoEx;

KORVAN_API DVHandle* DVNew(void);
KORVAN_API void DVDone(DVHandle* handle);

/* Returns 1 when decoded, 2 when decoded but damaged macroblocks were left
 * out, 0 on failure. The last two arguments are ignored. */
KORVAN_API int32_t DVDecompressBuffer(DVHandle* handle, const uint8_t* frame, uint32_t frame_length,
                                      uint8_t* destination, int32_t row_bytes, uint32_t width,
                                      uint32_t height, uint32_t flags, uint32_t fourcc,
                                      uint32_t reserved1, uint32_t reserved2);
KORVAN_API int32_t DecompressBuffer_DV(const uint8_t* frame, uint32_t frame_length,
                                       uint8_t* destination, int32_t row_bytes, uint32_t width,
                                       uint32_t height, uint32_t flags, uint32_t fourcc,
                                       uint32_t reserved1, uint32_t reserved2);

/* Returns the number of DV bytes written, 0 on failure. The arguments named
 * reserved are ignored. */
KORVAN_API int32_t DVCompressBuffer(DVHandle* handle, const uint8_t* source, int32_t row_bytes,
                                    uint8_t* output, uint32_t reserved1, uint32_t width,
                                    uint32_t height, uint32_t reserved2, uint32_t flags,
                                    uint32_t fourcc);
KORVAN_API int32_t CompressBuffer_DV(const uint8_t* source, int32_t row_bytes, uint8_t* output,
                                     uint32_t reserved1, uint32_t width, uint32_t height,
                                     uint32_t reserved2, uint32_t flags, uint32_t fourcc);

/* Return 0 for a usable frame, 1 otherwise. DVGetInfo sets *audio_valid to 1
 * when the frame carries audio; the audio record and audio_valid may be
 * null. */
KORVAN_API int32_t DVGetInfo(const uint8_t* frame, int32_t frame_length, DVInfo* info,
                             DVAudioInfo* audio, uint32_t* audio_valid);
KORVAN_API int32_t DVGetInfoEx(const uint8_t* frame, int32_t frame_length, DVInfoEx* info,
                               DVAudioInfoEx* audio, uint32_t* audio_valid);

#ifdef __cplusplus
}
#endif

#endif
