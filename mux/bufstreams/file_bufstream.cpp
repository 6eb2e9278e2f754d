#include "mux/bufstreams/file_bufstream.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/file_index_collection.h"
#include "mux/bufstreams/read_buffer.h"

namespace {

void report(bufstream_message_callback message, const char* text) {
  if (message != nullptr) message(text);
}

template <typename State>
void report_allocation(bufstream_message_callback message) {
  char text[96];
  std::snprintf(text, sizeof(text), "BUFSTRM:Unable to allocate %d bytes for bufstream object",
                static_cast<int>(sizeof(State)));
  report(message, text);
}

bool copy_name(char (&field)[kBufstreamNameSize], const char* name) {
  size_t length = std::strlen(name);
  if (length >= sizeof(field)) return false;
  std::memcpy(field, name, length + 1);
  return true;
}

// Record and state of a stream being opened; released together unless kept.
template <typename State>
struct Opening {
  std::unique_ptr<bufstream> record{bufstream_new_record()};
  std::unique_ptr<State> state{record ? new (std::nothrow) State{} : nullptr};

  bufstream* keep() {
    record->state = state.release();
    return record.release();
  }
};

// ---- Reader -----------------------------------------------------------------

// How far the descriptor of a reader that hands on spans may lag behind the
// bytes taken: it is moved on before every read and at least this often, so
// whoever watches its position sees the input being read.
constexpr uint64_t kDescriptorLag = 0x800000;

struct FileReaderState {
  int fd = -1;
  bool regular = false;  // a regular file, whose bytes can be handed on as spans
  ReadBuffer buffer;
  uint64_t position = 0;           // bytes consumed
  uint64_t read_offset = 0;        // where the next read from the file starts
  uint64_t descriptor_offset = 0;  // where the descriptor is
  uint64_t file_size = 0;          // at open
  uint64_t known_size = 0;         // as last seen: the file may grow
  char name[kBufstreamNameSize] = {};
  // Byte-swapping mode: the byte displaced by an odd-sized read.
  bool swap = false;
  bool has_carry = false;
  uint8_t carry = 0;

  ~FileReaderState() {
    if (fd >= 0) ::close(fd);
  }

  bool move_descriptor() {
    if (descriptor_offset == read_offset) return true;
    if (::lseek(fd, static_cast<off_t>(read_offset), SEEK_SET) < 0) return false;
    descriptor_offset = read_offset;
    return true;
  }

  // Reads from the file where the bytes taken so far end.
  uint32_t read_file(uint8_t* destination, uint32_t n) {
    if (!move_descriptor()) return 0;
    const uint32_t got = bufstream_read_fully(fd, destination, n);
    read_offset += got;
    descriptor_offset = read_offset;
    return got;
  }

  // Reads from the file, swapping each 16-bit pair in swap mode.
  uint32_t read(uint8_t* destination, uint32_t n) {
    if (!swap) return read_file(destination, n);
    if (n == 0) return 0;
    uint32_t given = 0;
    if (has_carry) {
      destination[given++] = carry;
      has_carry = false;
    }
    uint32_t wanted = n - given;
    uint32_t got = read_file(destination + given, wanted);
    uint8_t* p = destination + given;
    for (uint32_t i = 0; i + 1 < got; i += 2) std::swap(p[i], p[i + 1]);
    if ((got & 1) != 0 && got == wanted) {
      // The pair is split: hand out its second byte now, carry its first.
      uint8_t ahead = 0;
      if (read_file(&ahead, 1) == 1) {
        carry = p[got - 1];
        has_carry = true;
        p[got - 1] = ahead;
      }
    }
    return given + got;
  }

  // The next n bytes as a span of the file, consumed unread (buffered ones
  // are dropped: the file holds them too). Only from a regular file that
  // holds them all, not in swap mode.
  bool take_span(uint32_t n, FileSpan* span) {
    if (!regular || swap || n == 0) return false;
    struct stat info {};
    if (known_size < position + n) {
      if (fstat(fd, &info) != 0) return false;
      known_size = static_cast<uint64_t>(info.st_size);
      if (known_size < position + n) return false;
    }
    *span = {fd, position, n};
    const uint32_t buffered = buffer.available();
    buffer.consume(n);
    if (n > buffered) read_offset = position + n;
    position += n;
    // A descriptor that cannot be moved fails the next read instead.
    if (read_offset - descriptor_offset >= kDescriptorLag) move_descriptor();
    return true;
  }
};

FileReaderState* reader(bufstream* bs) {
  return bufstream_state<FileReaderState>(bs);
}

uint32_t reader_available(bufstream* bs) {
  return reader(bs)->buffer.available();
}

uint8_t* reader_request(bufstream* bs, uint32_t n) {
  FileReaderState* st = reader(bs);
  return st->buffer.request(n, [st](uint8_t* to, uint32_t room) { return st->read(to, room); });
}

uint32_t reader_confirm(bufstream* bs, uint32_t n) {
  FileReaderState* st = reader(bs);
  n = st->buffer.consume(n);
  st->position += n;
  return n;
}

uint32_t reader_copy_bytes(bufstream* bs, uint8_t* buffer, uint32_t n) {
  FileReaderState* st = reader(bs);
  uint32_t given =
      st->buffer.copy_out(buffer, n, [st](uint8_t* to, uint32_t room) { return st->read(to, room); });
  st->position += given;
  return given;
}

uint32_t reader_chunk_size(bufstream* bs) {
  return reader(bs)->buffer.capacity();
}

uint32_t reader_aux(bufstream* bs, uint32_t, uint32_t code, void* data, uint32_t size) {
  FileReaderState* st = reader(bs);
  switch (code) {
    case BS_SWAP_BYTES:
      st->swap = true;
      return kAuxOk;
    case BS_GET_FILE_SIZE:
      return bufstream_answer_u64(data, size, st->file_size) ? kAuxOk : kAuxFailed;
    case BS_GET_POSITION:
      return bufstream_answer_u64(data, size, st->position) ? kAuxOk : kAuxFailed;
    default:
      return kAuxOk;
  }
}

void reader_done(bufstream* bs, int) {
  delete reader(bs);
  bs->state = nullptr;
}

// ---- Writer -----------------------------------------------------------------

constexpr uint32_t kGatherBytes = 0x10000;

// Spans that follow each other in one input are copied together, up to
// this much: fewer, larger copies, whose pages the kernel fills whole.
constexpr uint64_t kSpanRunBytes = 0x2000000;

// How a writer copies spans: in the kernel while it can, through its own
// buffer where the files cannot be joined there.
enum class SpanCopy { kCopyFileRange, kSendfile, kReadWrite };

// Errors that say this way of copying does not join these two files, as
// opposed to a failed write.
bool copy_unsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

struct FileWriterState {
  FILE* file = nullptr;
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t fill = 0;
  uint32_t capacity = 0;
  uint64_t position = 0;
  int32_t file_number = 0;
  bool failed = false;  // a write failed: the output is incomplete
  // Why: the system's error, or 0 when an input ended inside a span.
  int failure = 0;
  bool split_started = false;
  SpanCopy span_copy = SpanCopy::kCopyFileRange;
  // Spans not yet copied, ahead of everything else: the buffer is empty
  // while there are any.
  int span_fd = -1;
  uint64_t span_offset = 0;
  uint64_t span_size = 0;
  char name[kBufstreamNameSize] = {};
  char base_name[kBufstreamNameSize] = {};
  char extension[kBufstreamNameSize] = {};
  FileIndexCollection index;

  ~FileWriterState() {
    if (file != nullptr) std::fclose(file);
  }

  // Writes the buffered bytes, then n more, in one system call where the
  // kernel takes them whole; the buffer is empty afterwards.
  bool flush_with(const uint8_t* data, uint32_t n) {
    const uint32_t buffered = fill;
    fill = 0;
    if (failed || file == nullptr || !copy_spans()) return false;
    iovec pieces[2] = {{buffer.get(), buffered}, {const_cast<uint8_t*>(data), n}};
    iovec* next = pieces;
    int count = 2;
    while (count > 0) {
      if (next->iov_len == 0) {
        ++next;
        --count;
        continue;
      }
      const ssize_t written = ::writev(fileno(file), next, count);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return fail(written < 0 ? errno : EIO);
      size_t left = static_cast<size_t>(written);
      while (count > 0 && left >= next->iov_len) {
        left -= next->iov_len;
        ++next;
        --count;
      }
      if (count > 0) {
        next->iov_base = static_cast<uint8_t*>(next->iov_base) + left;
        next->iov_len -= left;
      }
    }
    return true;
  }

  bool flush_buffer() { return flush_with(nullptr, 0); }

  // Puts the span after the bytes written so far: it joins the waiting
  // spans when it continues them, else they are copied first.
  bool add_span(const FileSpan& span) {
    const bool continues = span_size != 0 && span.fd == span_fd && span.offset == span_offset + span_size &&
                           span_size + span.size <= kSpanRunBytes;
    if (!continues && !flush_buffer()) return false;
    if (!continues) {
      span_fd = span.fd;
      span_offset = span.offset;
    }
    span_size += span.size;
    return true;
  }

  // Copies the waiting spans; a file that ends before they do fails the
  // output.
  bool copy_spans() {
    if (span_size == 0) return true;
    auto from = static_cast<off_t>(span_offset);
    auto left = static_cast<size_t>(span_size);
    span_size = 0;
    while (left > 0) {
      const ssize_t copied = copy_some(span_fd, from, left);
      if (copied < 0 && errno == EINTR) continue;
      if (copied < 0 && copy_unsupported(errno) && span_copy != SpanCopy::kReadWrite) {
        span_copy = span_copy == SpanCopy::kCopyFileRange ? SpanCopy::kSendfile : SpanCopy::kReadWrite;
        continue;
      }
      if (copied <= 0) return fail(copied < 0 ? errno : 0);
      left -= static_cast<size_t>(copied);
    }
    return true;
  }

  // One step of the copy, advancing from; the bytes copied, 0 at the end
  // of the input, -1 with errno set.
  ssize_t copy_some(int in, off_t& from, size_t left) {
    const int out = fileno(file);
    switch (span_copy) {
      case SpanCopy::kCopyFileRange:
        return copy_file_range(in, &from, out, nullptr, left, 0);
      case SpanCopy::kSendfile:
        return sendfile(out, in, &from, left);
      case SpanCopy::kReadWrite: {
        const ssize_t got = pread(in, buffer.get(), std::min<size_t>(left, capacity), from);
        if (got <= 0) return got;
        fill = static_cast<uint32_t>(got);
        if (!flush_buffer()) return -1;
        from += got;
        return got;
      }
    }
    return -1;
  }

  bool close_file() {
    bool written = flush_buffer();
    if (file != nullptr && std::fclose(file) != 0) written = fail(errno);
    file = nullptr;
    return written;
  }

  // The first failure is the one kept: later ones follow from it.
  bool fail(int error) {
    if (!failed) failure = error;
    failed = true;
    return false;
  }
};

FileWriterState* writer(bufstream* bs) {
  return bufstream_state<FileWriterState>(bs);
}

uint32_t writer_available(bufstream* bs) {
  return writer(bs)->capacity - writer(bs)->fill;
}

uint8_t* writer_request(bufstream* bs, uint32_t n) {
  FileWriterState* st = writer(bs);
  if (n > st->capacity || st->failed || !st->copy_spans()) return nullptr;
  if (n <= st->capacity - st->fill) return st->buffer.get() + st->fill;
  if (!st->flush_buffer()) return nullptr;
  return st->buffer.get();
}

uint32_t writer_confirm(bufstream* bs, uint32_t n) {
  FileWriterState* st = writer(bs);
  if (n > st->capacity - st->fill) n = st->capacity - st->fill;
  st->fill += n;
  st->position += n;
  return n;
}

uint32_t writer_copy_bytes(bufstream* bs, uint8_t* data, uint32_t n) {
  FileWriterState* st = writer(bs);
  if (st->failed || !st->copy_spans()) return 0;
  // Small pieces (sound frames, KLV headers) gather in the front of the
  // buffer, so the file is written in large pieces while few of the
  // buffer's pages are touched; a large one goes out with what the buffer
  // holds, without being copied into it.
  const uint32_t gather = std::min(st->capacity, kGatherBytes);
  if (st->fill <= gather && n <= gather - st->fill) {
    std::memcpy(st->buffer.get() + st->fill, data, n);
    st->fill += n;
  } else if (!st->flush_with(data, n)) {
    return 0;
  }
  st->position += n;
  return n;
}

uint32_t writer_chunk_size(bufstream* bs) {
  return writer(bs)->capacity;
}

// The number's digits: at least three, more as the sequence grows.
bool format_split_name(FileWriterState* st, int32_t number) {
  int written = std::snprintf(st->name, sizeof(st->name), "%s%03d%s", st->base_name, number, st->extension);
  return written > 0 && static_cast<size_t>(written) < sizeof(st->name);
}

// On the first split, cuts the extension (from the last point of the file
// part of the name, so that a point in a folder name is left alone).
void remember_base_name(FileWriterState* st) {
  std::memcpy(st->base_name, st->name, sizeof(st->name));
  char* slash = std::strrchr(st->base_name, '/');
  char* point = std::strrchr(slash != nullptr ? slash : st->base_name, '.');
  if (point != nullptr) {
    std::memcpy(st->extension, point, std::strlen(point) + 1);
    *point = '\0';
  }
}

uint32_t writer_aux(bufstream* bs, uint32_t arg, uint32_t code, void* data, uint32_t size) {
  FileWriterState* st = writer(bs);
  switch (code) {
    case BS_GET_FILENAME: {
      size_t length = std::strlen(st->name);
      if (data == nullptr || length >= size) return kAuxFailed;
      std::memcpy(data, st->name, length + 1);
      return kAuxOk;
    }
    case BS_GET_FILE_NUMBER: {
      if (data == nullptr || size < sizeof(uint32_t)) return kAuxFailed;
      uint32_t number = static_cast<uint32_t>(st->file_number);
      std::memcpy(data, &number, sizeof(number));
      return kAuxOk;
    }
    case BS_GET_POSITION:
      return bufstream_answer_u64(data, size, st->position) ? kAuxOk : kAuxFailed;
    case BS_FLUSH:
      if (!st->flush_buffer()) return kAuxFailed;
      return std::fflush(st->file) == 0 || st->fail(errno) ? kAuxOk : kAuxFailed;
    case BS_SPLIT:
      return static_cast<uint32_t>(file_bufstream_split(bs));
    default:
      return st->index.Control(code, arg, data, size, st->name);
  }
}

void writer_done(bufstream* bs, int) {
  FileWriterState* st = writer(bs);
  st->close_file();
  delete st;
  bs->state = nullptr;
}

bufstream* open_reader(const char* name, uint32_t buffer_size, bufstream_message_callback message) {
  if (name == nullptr) return nullptr;
  Opening<FileReaderState> opening;
  if (!opening.record) return nullptr;
  if (!opening.state) {
    report_allocation<FileReaderState>(message);
    return nullptr;
  }
  FileReaderState* st = opening.state.get();
  if (!copy_name(st->name, name) || (st->fd = ::open(name, O_RDONLY | O_CLOEXEC)) < 0) {
    report(message, "BUFSTRM:Unable to open file for reading.");
    return nullptr;
  }
  struct stat info {};
  if (fstat(st->fd, &info) != 0) {
    report(message, "BUFSTRM:Unable to get the size of the file.");
    return nullptr;
  }
  st->regular = S_ISREG(info.st_mode);
  st->known_size = static_cast<uint64_t>(info.st_size);
  // Read front to back: the kernel may read further ahead.
  if (st->regular) posix_fadvise(st->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  st->file_size = static_cast<uint64_t>(info.st_size);
  if (!st->buffer.allocate(buffer_size)) {
    char text[96];
    std::snprintf(text, sizeof(text), "BUFSTRM:Unable to allocate %u bytes for the bufstream buffer.",
                  buffer_size);
    report(message, text);
    return nullptr;
  }
  bufstream* bs = opening.record.get();
  bs->available = reader_available;
  bs->request = reader_request;
  bs->confirm = reader_confirm;
  bs->copy_bytes = reader_copy_bytes;
  bs->chunk_size = reader_chunk_size;
  bs->aux = reader_aux;
  bs->done = reader_done;
  bs->free = bufstream_release_record;
  return opening.keep();
}

enum class WriteMode { kCreate, kCreateNoCancel, kUpdate };

FILE* open_for_writing(const char* name, WriteMode mode, bufstream_message_callback message) {
  switch (mode) {
    case WriteMode::kCreate: {
      FILE* file = std::fopen(name, "wb");
      if (file == nullptr) report(message, "BUFSTRM:Unable to open file for writing");
      return file;
    }
    case WriteMode::kCreateNoCancel: {
      FILE* file = std::fopen(name, "wbc");
      if (file == nullptr) report(message, "BUFSTRM:Unable to open file for writing.");
      return file;
    }
    case WriteMode::kUpdate: {
      FILE* file = std::fopen(name, "r+b");
      if (file == nullptr) file = std::fopen(name, "wb");
      if (file == nullptr) {
        report(message, "BUFSTRM:Unable to open file for writing.");
        return nullptr;
      }
      if (std::fseek(file, 0, SEEK_SET) != 0) {
        report(message, "BUFSTRM:Unable to position file pointer to beginning of file.");
        std::fclose(file);
        return nullptr;
      }
      return file;
    }
  }
  return nullptr;
}

bufstream* open_writer(const char* name, uint32_t buffer_size, bufstream_message_callback message,
                       WriteMode mode) {
  if (name == nullptr) return nullptr;
  Opening<FileWriterState> opening;
  if (!opening.record) return nullptr;
  if (!opening.state) {
    report_allocation<FileWriterState>(message);
    return nullptr;
  }
  FileWriterState* st = opening.state.get();
  if (!copy_name(st->name, name)) {
    report(message, mode == WriteMode::kCreate ? "BUFSTRM:Unable to open file for writing"
                                               : "BUFSTRM:Unable to open file for writing.");
    return nullptr;
  }
  if ((st->file = open_for_writing(name, mode, message)) == nullptr) return nullptr;
  // The state's own buffer gathers small pieces; the file's would only
  // split large ones.
  std::setvbuf(st->file, nullptr, _IONBF, 0);
  st->buffer.reset(new (std::nothrow) uint8_t[buffer_size == 0 ? 1 : buffer_size]);
  if (!st->buffer) return nullptr;
  st->capacity = buffer_size;
  bufstream* bs = opening.record.get();
  bs->available = writer_available;
  bs->request = writer_request;
  bs->confirm = writer_confirm;
  bs->copy_bytes = writer_copy_bytes;
  bs->chunk_size = writer_chunk_size;
  bs->aux = writer_aux;
  bs->split = file_bufstream_split;
  bs->done = writer_done;
  bs->free = bufstream_release_record;
  bs->flags = 1;
  return opening.keep();
}

}  // namespace

bufstream* file_bufstream_open_read(const char* name, uint32_t buffer_size,
                                    bufstream_message_callback message) {
  return open_reader(name, buffer_size, message);
}

bufstream* file_bufstream_open_write(const char* name, uint32_t buffer_size,
                                     bufstream_message_callback message) {
  return open_writer(name, buffer_size, message, WriteMode::kCreate);
}

bufstream* file_bufstream_open_write_c(const char* name, uint32_t buffer_size,
                                       bufstream_message_callback message) {
  return open_writer(name, buffer_size, message, WriteMode::kCreateNoCancel);
}

bufstream* file_bufstream_open_update(const char* name, uint32_t buffer_size,
                                      bufstream_message_callback message) {
  return open_writer(name, buffer_size, message, WriteMode::kUpdate);
}

int32_t file_bufstream_split(bufstream* bs) {
  if (bs == nullptr || bs->state == nullptr) return -1;
  FileWriterState* st = writer(bs);
  bool written = st->close_file();
  st->position = 0;
  if (!st->split_started) {
    remember_base_name(st);
    st->split_started = true;
  }
  if (!written || st->file_number < 0 || st->file_number == INT32_MAX) return -1;
  if (!format_split_name(st, st->file_number + 1)) return -1;
  st->file = std::fopen(st->name, "wb");
  if (st->file == nullptr) return -1;
  std::setvbuf(st->file, nullptr, _IONBF, 0);
  ++st->file_number;
  return st->index.AddFile(st->name) ? 0 : -1;
}

bool file_bufstream_take_span(bufstream* bs, uint32_t n, FileSpan* span) {
  return bs != nullptr && bs->state != nullptr && bs->aux == reader_aux && reader(bs)->take_span(n, span);
}

bool file_bufstream_reads_regular_file(bufstream* bs) {
  return bs != nullptr && bs->state != nullptr && bs->aux == reader_aux && reader(bs)->regular;
}

uint32_t file_bufstream_peek_file(bufstream* bs, uint8_t* to, uint32_t n) {
  if (bs == nullptr || bs->state == nullptr || bs->aux != reader_aux) return 0;
  const FileReaderState* st = reader(bs);
  if (!st->regular || st->swap) return 0;
  uint32_t got = 0;
  while (got < n) {
    const ssize_t part = pread(st->fd, to + got, n - got, static_cast<off_t>(st->position + got));
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) break;
    got += static_cast<uint32_t>(part);
  }
  return got;
}

uint32_t file_bufstream_read_ahead(bufstream* bs, uint32_t n) {
  if (bs == nullptr || bs->state == nullptr || bs->aux != reader_aux) return 0;
  FileReaderState* st = reader(bs);
  if (st->regular || !st->buffer.grow(n)) return 0;
  st->buffer.request(n, [st](uint8_t* to, uint32_t room) { return st->read(to, room); });
  return std::min(st->buffer.available(), n);
}

bool file_bufstream_copies_spans(bufstream* bs) {
  return bs != nullptr && bs->state != nullptr && bs->aux == writer_aux;
}

bool file_bufstream_copy_span(bufstream* bs, const FileSpan& span) {
  if (!file_bufstream_copies_spans(bs)) return false;
  FileWriterState* st = writer(bs);
  if (st->failed || st->file == nullptr || !st->add_span(span)) return false;
  st->position += span.size;
  return true;
}

const char* file_bufstream_failure(bufstream* bs) {
  if (!file_bufstream_copies_spans(bs) || !writer(bs)->failed) return nullptr;
  const int failure = writer(bs)->failure;
  return failure != 0 ? std::strerror(failure) : "an input file ended before the frames it was to hand on";
}

const FileIndexCollection* file_bufstream_index_collection(bufstream* bs) {
  if (bs == nullptr || bs->state == nullptr || bs->aux != writer_aux) return nullptr;
  return &writer(bs)->index;
}
