// quillmarsh._quillmarsh: the C interface (quillmarsh.h) for Python.
//
// Inputs are taken through the buffer protocol without a copy and held for
// the length of the call. Work on more than a few KiB runs with the GIL
// released; each Compressor and Decompressor then has a lock of its own, so
// that threads sharing one object take turns instead of corrupting it.
// Results are bytes objects of exactly their length: a one-shot output is
// allocated at its size, and output whose size is not known in advance grows
// and is cut to size at the end, never allocated at the largest size it
// could reach.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "quillmarsh.h"

namespace {

// Work on fewer bytes than this keeps the GIL: releasing it costs more.
constexpr Py_ssize_t release_above = 4096;

// Input is encoded this much at a time, so that the encoder holds only the
// stream of one piece before it is taken.
constexpr std::size_t encode_piece = std::size_t{1} << 20;

PyObject* quillmarsh_error = nullptr;

PyObject* raise_code(int code) {
  if (code == QUILLMARSH_ERROR_NO_MEMORY) return PyErr_NoMemory();
  PyErr_SetString(quillmarsh_error, quillmarsh_error_string(code));
  return nullptr;
}

// A buffer-protocol view released on scope exit.
struct view {
  Py_buffer b{};
  bool held = false;
  bool get(PyObject* obj) {
    held = PyObject_GetBuffer(obj, &b, PyBUF_SIMPLE) == 0;
    return held;
  }
  ~view() {
    if (held) PyBuffer_Release(&b);
  }
  const unsigned char* data() const { return static_cast<const unsigned char*>(b.buf); }
  std::size_t size() const { return static_cast<std::size_t>(b.len); }
};

// A bytes object being filled whose final size is not known: grows as
// needed and is cut to size by done().
struct growing_bytes {
  PyObject* obj = nullptr;
  std::size_t used = 0;
  std::size_t capacity = 0;

  bool reserve(std::size_t n) {
    if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
      PyErr_NoMemory();
      return false;
    }
    if (!obj) {
      obj = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
      capacity = obj ? n : 0;
      return obj != nullptr;
    }
    if (_PyBytes_Resize(&obj, static_cast<Py_ssize_t>(n)) != 0) return false;
    capacity = n;
    return true;
  }
  // Room for at least `more` bytes after those used.
  bool room(std::size_t more) {
    if (capacity - used >= more) return true;
    return reserve(std::max(used + more, capacity + capacity / 2));
  }
  unsigned char* end() { return reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(obj)) + used; }
  PyObject* done() {
    if (!obj) return PyBytes_FromStringAndSize(nullptr, 0);
    if (used != capacity && _PyBytes_Resize(&obj, static_cast<Py_ssize_t>(used)) != 0)
      return nullptr;
    PyObject* r = obj;
    obj = nullptr;
    return r;
  }
  ~growing_bytes() { Py_XDECREF(obj); }
};

// Holding an object's lock; waits for it with the GIL released.
struct locked {
  PyThread_type_lock lock;
  explicit locked(PyThread_type_lock l) : lock(l) {
    if (!PyThread_acquire_lock(lock, 0)) {
      Py_BEGIN_ALLOW_THREADS PyThread_acquire_lock(lock, 1);
      Py_END_ALLOW_THREADS
    }
  }
  ~locked() { PyThread_release_lock(lock); }
};

// Runs f with the GIL released when `work` bytes are enough to be worth it.
template <typename F>
void run(std::size_t work, F&& f) {
  if (work > static_cast<std::size_t>(release_above)) {
    Py_BEGIN_ALLOW_THREADS f();
    Py_END_ALLOW_THREADS
  } else {
    f();
  }
}

// A count of output bytes from a Python int: from 0 to QUILLMARSH_MAX_COUNT.
bool get_size(PyObject* obj, const char* what, std::int32_t& out) {
  if (!PyLong_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s must be an int, not %.100s", what, Py_TYPE(obj)->tp_name);
    return false;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || v < 0 || v > QUILLMARSH_MAX_COUNT) {
    PyErr_Format(PyExc_ValueError, "%s must be from 0 to %d", what, QUILLMARSH_MAX_COUNT);
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

bool check_input_size(const view& v) {
  if (v.size() > static_cast<std::size_t>(QUILLMARSH_MAX_COUNT)) {
    PyErr_Format(PyExc_ValueError, "input longer than %d bytes", QUILLMARSH_MAX_COUNT);
    return false;
  }
  return true;
}

// Takes everything `enc` has ready into `out`.
bool take_all(quillmarsh_encoder* enc, growing_bytes& out) {
  const std::size_t n = quillmarsh_encoder_available(enc);
  if (n == 0) return true;
  if (!out.room(n)) return false;
  out.used += quillmarsh_encoder_take(enc, out.end(), n);
  return true;
}

// Encodes all of `v` into `enc`, taking its stream into `out` piece by
// piece; the GIL is released for the encoding of each piece.
bool encode_into(quillmarsh_encoder* enc, const view& v, growing_bytes& out) {
  for (std::size_t at = 0; at < v.size();) {
    const std::size_t n = std::min(encode_piece, v.size() - at);
    int rc = QUILLMARSH_OK;
    run(n, [&] { rc = quillmarsh_encoder_encode(enc, v.data() + at, n); });
    if (rc != QUILLMARSH_OK) {
      if (rc == QUILLMARSH_ERROR_TOO_LARGE) {
        PyErr_Format(PyExc_ValueError, "input longer than %d bytes in all", QUILLMARSH_MAX_COUNT);
        return false;
      }
      raise_code(rc);
      return false;
    }
    at += n;
    if (!take_all(enc, out)) return false;
  }
  return true;
}

// ---- One-shot functions ----

PyObject* compress(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"data", "padded", nullptr};
  PyObject* data = nullptr;
  int padded = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$p:compress", const_cast<char**>(keywords),
                                   &data, &padded))
    return nullptr;
  view v;
  if (!v.get(data) || !check_input_size(v)) return nullptr;
  quillmarsh_encoder* enc = quillmarsh_encoder_new();
  if (!enc) return PyErr_NoMemory();
  growing_bytes out;
  // Room for an incompressible input saves growing; what is not used is
  // given back at the end.
  const bool ok = out.reserve(v.size() + v.size() / 16 + 64) && encode_into(enc, v, out) &&
                  quillmarsh_encoder_end(enc, padded ? QUILLMARSH_PADDED : 0) == QUILLMARSH_OK &&
                  take_all(enc, out);
  quillmarsh_encoder_free(enc);
  if (!ok) return PyErr_Occurred() ? nullptr : PyErr_NoMemory();
  return out.done();
}

PyObject* decompress(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"stream", "size", nullptr};
  PyObject *stream = nullptr, *size_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:decompress", const_cast<char**>(keywords),
                                   &stream, &size_obj))
    return nullptr;
  view v;
  std::int32_t size = 0;
  if (!v.get(stream) || !get_size(size_obj, "size", size)) return nullptr;
  PyObject* out = PyBytes_FromStringAndSize(nullptr, size);
  if (!out) return nullptr;
  auto* dst = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(out));
  run(static_cast<std::size_t>(size) + v.size(),
      [&] { quillmarsh_decompress(v.data(), v.size(), dst, size); });
  return out;
}

PyObject* check(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"stream", "expected", nullptr};
  PyObject *stream = nullptr, *expected = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:check", const_cast<char**>(keywords), &stream,
                                   &expected))
    return nullptr;
  view s, e;
  if (!s.get(stream) || !e.get(expected)) return nullptr;
  std::int64_t position = 0;
  unsigned char decoded = 0;
  run(s.size() + e.size(),
      [&] { position = quillmarsh_check(s.data(), s.size(), e.data(), e.size(), &decoded); });
  if (position < 0) return raise_code(static_cast<int>(position));
  const bool ok = static_cast<std::size_t>(position) == e.size();
  if (ok) return Py_BuildValue("(OLO)", Py_True, static_cast<long long>(position), Py_None);
  return Py_BuildValue("(OLi)", Py_False, static_cast<long long>(position),
                       static_cast<int>(decoded));
}

// ---- Compressor ----

struct compressor_object {
  PyObject_HEAD quillmarsh_encoder* enc;
  PyThread_type_lock lock;
  unsigned flags;
  bool flushed;
};

int compressor_init(PyObject* self_obj, PyObject* args, PyObject* kwargs) {
  auto* self = reinterpret_cast<compressor_object*>(self_obj);
  static const char* keywords[] = {"padded", nullptr};
  int padded = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:Compressor", const_cast<char**>(keywords),
                                   &padded))
    return -1;
  if (!self->lock && !(self->lock = PyThread_allocate_lock())) {
    PyErr_NoMemory();
    return -1;
  }
  quillmarsh_encoder_free(self->enc);
  self->enc = quillmarsh_encoder_new();
  if (!self->enc) {
    PyErr_NoMemory();
    return -1;
  }
  self->flags = padded ? QUILLMARSH_PADDED : 0;
  self->flushed = false;
  return 0;
}

void compressor_dealloc(PyObject* self_obj) {
  auto* self = reinterpret_cast<compressor_object*>(self_obj);
  quillmarsh_encoder_free(self->enc);
  if (self->lock) PyThread_free_lock(self->lock);
  PyTypeObject* type = Py_TYPE(self_obj);
  type->tp_free(self_obj);
  Py_DECREF(type);
}

bool compressor_ready(compressor_object* self) {
  if (!self->enc) {
    PyErr_SetString(PyExc_ValueError, "Compressor.__init__ was not called");
    return false;
  }
  if (self->flushed) {
    PyErr_SetString(PyExc_ValueError, "the Compressor has been flushed");
    return false;
  }
  return true;
}

PyObject* compressor_compress(PyObject* self_obj, PyObject* data) {
  auto* self = reinterpret_cast<compressor_object*>(self_obj);
  view v;
  if (!v.get(data) || !compressor_ready(self)) return nullptr;
  locked hold(self->lock);
  if (!compressor_ready(self)) return nullptr;
  growing_bytes out;
  if (!encode_into(self->enc, v, out)) return nullptr;
  return out.done();
}

PyObject* compressor_flush(PyObject* self_obj, PyObject*) {
  auto* self = reinterpret_cast<compressor_object*>(self_obj);
  if (!compressor_ready(self)) return nullptr;
  locked hold(self->lock);
  if (!compressor_ready(self)) return nullptr;
  const int rc = quillmarsh_encoder_end(self->enc, self->flags);
  if (rc != QUILLMARSH_OK) return raise_code(rc);
  self->flushed = true;
  growing_bytes out;
  if (!take_all(self->enc, out)) return nullptr;
  return out.done();
}

PyMethodDef compressor_methods[] = {
    {"compress", compressor_compress, METH_O,
     "compress(data, /)\n--\n\nEncodes data and returns the stream bytes that are final so far."},
    {"flush", compressor_flush, METH_NOARGS,
     "flush()\n--\n\nEnds the input and returns the rest of the stream."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot compressor_slots[] = {
    {Py_tp_doc, const_cast<char*>("Compressor(padded=False)\n--\n\n"
                                  "Encodes data given in pieces into one stream.")},
    {Py_tp_init, reinterpret_cast<void*>(compressor_init)},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(compressor_dealloc)},
    {Py_tp_methods, compressor_methods},
    {0, nullptr},
};

PyType_Spec compressor_spec = {"quillmarsh.Compressor", sizeof(compressor_object), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, compressor_slots};

// ---- Decompressor ----

struct decompressor_object {
  PyObject_HEAD quillmarsh_stream_decoder* dec;
  PyThread_type_lock lock;
  // Stream bytes offered but not yet taken, because the output reached
  // max_length first.
  std::vector<unsigned char>* pending;
  bool ended;  // flush() was called: no more stream is taken
};

int decompressor_init(PyObject* self_obj, PyObject* args, PyObject* kwargs) {
  auto* self = reinterpret_cast<decompressor_object*>(self_obj);
  static const char* keywords[] = {"size", nullptr};
  PyObject* size_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Decompressor", const_cast<char**>(keywords),
                                   &size_obj))
    return -1;
  std::int32_t size = 0;
  if (!get_size(size_obj, "size", size)) return -1;
  if (!self->lock && !(self->lock = PyThread_allocate_lock())) {
    PyErr_NoMemory();
    return -1;
  }
  if (!self->pending) self->pending = new (std::nothrow) std::vector<unsigned char>;
  quillmarsh_stream_decoder_free(self->dec);
  self->dec = quillmarsh_stream_decoder_new(size);
  if (!self->dec || !self->pending) {
    PyErr_NoMemory();
    return -1;
  }
  self->pending->clear();
  self->ended = false;
  return 0;
}

void decompressor_dealloc(PyObject* self_obj) {
  auto* self = reinterpret_cast<decompressor_object*>(self_obj);
  quillmarsh_stream_decoder_free(self->dec);
  delete self->pending;
  if (self->lock) PyThread_free_lock(self->lock);
  PyTypeObject* type = Py_TYPE(self_obj);
  type->tp_free(self_obj);
  Py_DECREF(type);
}

// Decodes from src[0 .. size-1] into `out` until it holds `most` bytes, the
// output is complete, or the stream so far determines no more; sets `taken`
// to the stream bytes taken. Once the stream has ended the output's size is
// known and is allocated at once; before, it is guessed and grown. Returns
// false with an exception set.
bool decode_into(quillmarsh_stream_decoder* dec, const unsigned char* src, std::size_t size,
                 std::size_t most, bool ended, growing_bytes& out, std::size_t& taken) {
  taken = 0;
  for (;;) {
    const auto left = static_cast<std::size_t>(quillmarsh_stream_decoder_remaining(dec));
    const std::size_t limit = std::min(most, out.used + left);
    if (out.used >= limit) break;
    const std::size_t guess =
        ended ? limit - out.used
              : std::min(limit - out.used, std::max<std::size_t>(4 * (size - taken), 256));
    if (!out.room(guess)) return false;
    std::size_t used = 0, written = 0;
    const std::size_t room = std::min(out.capacity, limit) - out.used;
    int rc = QUILLMARSH_OK;
    run(size - taken + room, [&] {
      rc = quillmarsh_stream_decoder_decode(dec, src + taken, size - taken, &used, out.end(), room,
                                            &written);
    });
    if (rc != QUILLMARSH_OK) {
      raise_code(rc);
      return false;
    }
    taken += used;
    out.used += written;
    // All taken and room left over: the stream so far determines no more.
    if (taken == size && written < room) break;
  }
  return true;
}

bool get_max_length(PyObject* obj, std::size_t& most) {
  most = static_cast<std::size_t>(-1);
  if (!obj || obj == Py_None) return true;
  const Py_ssize_t n = PyNumber_AsSsize_t(obj, PyExc_OverflowError);
  if (n == -1 && PyErr_Occurred()) return false;
  if (n >= 0) most = static_cast<std::size_t>(n);
  return true;
}

// The output of the pending stream bytes, then of `v`, then (after flush())
// of the end of the stream: at most `most` bytes.
PyObject* decompressor_produce(decompressor_object* self, const view* v, std::size_t most) {
  growing_bytes out;
  std::vector<unsigned char>& pending = *self->pending;
  std::size_t taken = 0;
  if (!pending.empty()) {
    if (v) pending.insert(pending.end(), v->data(), v->data() + v->size());
    if (!decode_into(self->dec, pending.data(), pending.size(), most, false, out, taken))
      return nullptr;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
  } else if (v) {
    if (!decode_into(self->dec, v->data(), v->size(), most, false, out, taken)) return nullptr;
    pending.assign(v->data() + taken, v->data() + v->size());
  }
  if (self->ended && pending.empty()) {
    quillmarsh_stream_decoder_end(self->dec);
    if (!decode_into(self->dec, nullptr, 0, most, true, out, taken)) return nullptr;
  }
  if (quillmarsh_stream_decoder_remaining(self->dec) == 0) pending.clear();
  return out.done();
}

bool decompressor_ready(decompressor_object* self) {
  if (!self->dec) {
    PyErr_SetString(PyExc_ValueError, "Decompressor.__init__ was not called");
    return false;
  }
  return true;
}

PyObject* decompressor_decompress(PyObject* self_obj, PyObject* args, PyObject* kwargs) {
  auto* self = reinterpret_cast<decompressor_object*>(self_obj);
  static const char* keywords[] = {"data", "max_length", nullptr};
  PyObject *data = nullptr, *max_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:decompress", const_cast<char**>(keywords),
                                   &data, &max_obj))
    return nullptr;
  view v;
  std::size_t most = 0;
  if (!v.get(data) || !get_max_length(max_obj, most) || !decompressor_ready(self)) return nullptr;
  locked hold(self->lock);
  // Stream bytes after those the output needs are ignored.
  if (quillmarsh_stream_decoder_remaining(self->dec) == 0)
    return PyBytes_FromStringAndSize(nullptr, 0);
  if (self->ended && v.size() > 0) {
    PyErr_SetString(PyExc_ValueError, "the stream has ended: flush() was called");
    return nullptr;
  }
  return decompressor_produce(self, v.size() > 0 ? &v : nullptr, most);
}

PyObject* decompressor_flush(PyObject* self_obj, PyObject* args, PyObject* kwargs) {
  auto* self = reinterpret_cast<decompressor_object*>(self_obj);
  static const char* keywords[] = {"max_length", nullptr};
  PyObject* max_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:flush", const_cast<char**>(keywords),
                                   &max_obj))
    return nullptr;
  std::size_t most = 0;
  if (!get_max_length(max_obj, most) || !decompressor_ready(self)) return nullptr;
  locked hold(self->lock);
  self->ended = true;
  return decompressor_produce(self, nullptr, most);
}

PyObject* decompressor_eof(PyObject* self_obj, void*) {
  auto* self = reinterpret_cast<decompressor_object*>(self_obj);
  return PyBool_FromLong(self->dec && quillmarsh_stream_decoder_remaining(self->dec) == 0);
}

PyObject* decompressor_needs_input(PyObject* self_obj, void*) {
  auto* self = reinterpret_cast<decompressor_object*>(self_obj);
  const bool more = self->dec && quillmarsh_stream_decoder_remaining(self->dec) > 0;
  return PyBool_FromLong(more && self->pending->empty());
}

PyObject* decompressor_remaining(PyObject* self_obj, void*) {
  auto* self = reinterpret_cast<decompressor_object*>(self_obj);
  return PyLong_FromLongLong(self->dec ? quillmarsh_stream_decoder_remaining(self->dec) : 0);
}

PyMethodDef decompressor_methods[] = {
    {"decompress",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompressor_decompress)),
     METH_VARARGS | METH_KEYWORDS,
     "decompress(data, max_length=-1)\n--\n\n"
     "Takes the next stream bytes and returns the output they determine."},
    {"flush", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompressor_flush)),
     METH_VARARGS | METH_KEYWORDS,
     "flush(max_length=-1)\n--\n\nEnds the stream and returns the rest of the output."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef decompressor_getset[] = {
    {"eof", decompressor_eof, nullptr, "True once all output bytes were returned.", nullptr},
    {"needs_input", decompressor_needs_input, nullptr,
     "False while output can be had without more of the stream.", nullptr},
    {"remaining", decompressor_remaining, nullptr, "Output bytes still to come.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot decompressor_slots[] = {
    {Py_tp_doc, const_cast<char*>("Decompressor(size)\n--\n\n"
                                  "Decodes size bytes from a stream given in pieces.")},
    {Py_tp_init, reinterpret_cast<void*>(decompressor_init)},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(decompressor_dealloc)},
    {Py_tp_methods, decompressor_methods},
    {Py_tp_getset, decompressor_getset},
    {0, nullptr},
};

PyType_Spec decompressor_spec = {"quillmarsh.Decompressor", sizeof(decompressor_object), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, decompressor_slots};

// ---- The module ----

PyMethodDef functions[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(compress)),
     METH_VARARGS | METH_KEYWORDS, "compress(data, *, padded=False)\n--\n\nThe stream of data."},
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompress)),
     METH_VARARGS | METH_KEYWORDS,
     "decompress(stream, size)\n--\n\nThe first size bytes stream decodes to."},
    {"check", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(check)),
     METH_VARARGS | METH_KEYWORDS,
     "check(stream, expected)\n--\n\n(ok, position, byte) of checking stream against expected."},
    {nullptr, nullptr, 0, nullptr},
};

int add_type(PyObject* module, PyType_Spec* spec, const char* name) {
  PyObject* type = PyType_FromSpec(spec);
  if (!type) return -1;
  if (PyModule_AddObject(module, name, type) != 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quillmarsh._quillmarsh",
    "The C interface of Quillmarsh.",
    -1,
    functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__quillmarsh(void) {
  PyObject* module = PyModule_Create(&module_def);
  if (!module) return nullptr;
  quillmarsh_error = PyErr_NewExceptionWithDoc(
      "quillmarsh.QuillmarshError", "A failure the Quillmarsh library reported.", nullptr, nullptr);
  Py_XINCREF(quillmarsh_error);
  if (!quillmarsh_error || PyModule_AddObject(module, "QuillmarshError", quillmarsh_error) != 0 ||
      add_type(module, &compressor_spec, "Compressor") != 0 ||
      add_type(module, &decompressor_spec, "Decompressor") != 0 ||
      PyModule_AddStringConstant(module, "__version__", quillmarsh_version_string()) != 0 ||
      PyModule_AddIntConstant(module, "MAX_COUNT", QUILLMARSH_MAX_COUNT) != 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
