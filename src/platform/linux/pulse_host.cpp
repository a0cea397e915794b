/*
 * Lists PulseAudio sources and records from one of them through the client library's threaded main
 * loop. Each host call opens a Connection, takes the loop lock, starts a server query and waits in
 * Connection::await until a callback signals the loop; the Connection closes when the call
 * returns. A device keeps only a copy of its source's details. Building a stream opens a fresh
 * Connection that the PulseStream then owns, connects a corked record stream and waits for it to
 * be ready; play() uncorks it. Samples and errors reach the caller's callbacks on that
 * connection's loop thread.
 */
#include "platform/linux/pulse_host.h"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/owned.h"

namespace murmo::platform {

namespace {

using MainLoopPtr = base::Owned<pa_threaded_mainloop, pa_threaded_mainloop_free>;
using ContextPtr = base::Owned<pa_context, pa_context_unref>;
using OperationPtr = base::Owned<pa_operation, pa_operation_unref>;
using StreamPtr = base::Owned<pa_stream, pa_stream_unref>;

constexpr const char* kClientName = "Murmo";
// Record blocks of about 20 ms; the server's own default for record streams is
// far larger and would deliver the first data seconds late.
constexpr unsigned kFragmentMs = 20;

// The format a source's stream is opened in. Formats with a counterpart are
// taken as they are; the others (24-bit, foreign byte order, A-law, µ-law) are
// converted by the sound server to 32-bit floats, so every source records.
std::optional<SampleFormat> from_pulse(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_S16NE:
      return SampleFormat::I16;
    case PA_SAMPLE_S32NE:
      return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32NE:
      return SampleFormat::F32;
    case PA_SAMPLE_INVALID:
      return std::nullopt;
    default:
      // Values that pa_sample_format_valid rejects have no format at all; every other format falls
      // back to F32, which the server converts to.
      return pa_sample_format_valid(f) != 0 ? std::optional(SampleFormat::F32) : std::nullopt;
  }
}

// Maps back only the four formats that from_pulse produces; any other SampleFormat has no
// counterpart, and build_input_stream reports that as an error.
std::optional<pa_sample_format_t> to_pulse(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    default:
      return std::nullopt;
  }
}

// A threaded main loop with a connected context. Destroying it stops the loop's
// thread, so no callback runs afterwards.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open() {
    // Each failure below returns early; the destructor of the partly built Connection then stops
    // the loop only if started_ is set, and disconnects the context only if it exists.
    std::unique_ptr<Connection> c(new Connection());
    c->loop_.reset(pa_threaded_mainloop_new());
    if (c->loop_ == nullptr) return fail("cannot create the PulseAudio main loop");
    c->context_.reset(pa_context_new(pa_threaded_mainloop_get_api(c->loop()), kClientName));
    if (c->context_ == nullptr) return fail("cannot create a PulseAudio context");
    // The state callback only wakes whoever waits on the loop. It gets the loop itself as
    // userdata, not the Connection.
    pa_context_set_state_callback(
        c->context(),
        [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        c->loop());
    // With PA_CONTEXT_NOAUTOSPAWN, no sound server is started when none is running; the connection
    // fails instead.
    if (pa_context_connect(c->context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(fmt::format("cannot connect to the sound server: {}", c->last_error()));
    }
    if (pa_threaded_mainloop_start(c->loop()) < 0) return fail("cannot start the PulseAudio main loop");
    // Set before the wait below, so that a failed connection still stops the running thread in the
    // destructor.
    c->started_ = true;
    // Declared after c, so on every return the loop is unlocked before the Connection is
    // destroyed. wait() releases the lock while it sleeps and retakes it on each state change.
    Lock lock(*c);
    for (;;) {
      pa_context_state_t s = pa_context_get_state(c->context());
      if (s == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(s)) return fail(fmt::format("cannot connect to the sound server: {}", c->last_error()));
      c->wait();
    }
    return c;
  }

  // The loop's thread stops first; the context goes before the loop it runs on.
  ~Connection() {
    if (started_) pa_threaded_mainloop_stop(loop());
    if (context_ != nullptr) pa_context_disconnect(context());
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A scoped hold of the loop's lock. Callbacks on the loop thread run holding this same lock, so
  // code under a Lock never runs at the same time as them.
  struct Lock {
    explicit Lock(Connection& c) : c_(c) { pa_threaded_mainloop_lock(c_.loop()); }
    ~Lock() { pa_threaded_mainloop_unlock(c_.loop()); }
    Connection& c_;
  };

  pa_threaded_mainloop* loop() const { return loop_.get(); }
  pa_context* context() const { return context_.get(); }
  // wait() must be called with the loop locked; callbacks use signal() to wake it.
  void wait() { pa_threaded_mainloop_wait(loop()); }
  void signal() { pa_threaded_mainloop_signal(loop(), 0); }
  std::string last_error() const { return pa_strerror(pa_context_errno(context())); }
  // Any state but READY, including the transitional ones, counts as not good, so await stops
  // waiting as soon as the context leaves READY.
  bool good() const { return pa_context_get_state(context()) == PA_CONTEXT_READY; }

  // Waits (with the loop locked) for an operation to finish or the connection
  // to fail; takes the operation.
  Result<void> await(pa_operation* started) {
    // Owning the operation releases it on every path.
    OperationPtr op(started);
    // A null operation means the request was refused at once; the context's errno says why.
    if (op == nullptr) return fail(last_error());
    while (pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING && good()) wait();
    if (pa_operation_get_state(op.get()) == PA_OPERATION_DONE) return {};
    // Reached when the context dropped while the operation was still running. Cancelling stops its
    // callback from running later and writing into a caller's query that no longer exists.
    pa_operation_cancel(op.get());
    return fail(last_error());
  }

 private:
  Connection() = default;
  MainLoopPtr loop_;
  ContextPtr context_;
  bool started_ = false;
};

struct SourceInfo {
  std::string name;         // the server's id, used to open the stream
  std::string description;  // what desktop sound settings show
  pa_sample_spec spec{};
  pa_channel_map map{};
  bool is_monitor = false;
};

// A missing description falls back to the name; is_monitor is set when the source replays a sink.
SourceInfo copy_source(const pa_source_info* i) {
  SourceInfo s;
  s.name = i->name != nullptr ? i->name : "";
  s.description = i->description != nullptr ? i->description : s.name;
  s.spec = i->sample_spec;
  s.map = i->channel_map;
  s.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
  return s;
}

struct SourceQuery {
  Connection* conn;
  std::vector<SourceInfo> sources;
};

// Called once per source with eol 0, then once with eol nonzero (end of list or failure); only
// that last call wakes the waiter.
void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<SourceQuery*>(userdata);
  if (eol == 0 && info != nullptr) q->sources.push_back(copy_source(info));
  if (eol != 0) q->conn->signal();
}

// If the server has no default source, the name stays empty. input_devices then keeps no monitor,
// and default_input_device returns no device.
Result<std::string> default_source_name(Connection& conn) {
  struct Query {
    Connection* conn;
    std::string name;
  } q{&conn, {}};
  auto op = pa_context_get_server_info(
      conn.context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        if (info != nullptr && info->default_source_name != nullptr) q->name = info->default_source_name;
        q->conn->signal();
      },
      &q);
  if (auto r = conn.await(op); !r) return std::unexpected(r.error());
  return q.name;
}

// Its callbacks get this as userdata, so the object must stay at its address for as long as its
// stream exists.
class PulseStream : public InputStream {
 public:
  PulseStream(std::unique_ptr<Connection> conn, SampleFormat format, DataCallback on_data, ErrorCallback on_error)
      : conn_(std::move(conn)), format_(format), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    {
      // Under the lock, closing_ stops on_state from reporting the end, and clearing the callbacks
      // means none reaches this object again. The block closes before conn_ is reset because the
      // Lock refers to the Connection.
      Connection::Lock lock(*conn_);
      closing_ = true;
      if (stream_ != nullptr) {
        pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
        pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
        pa_stream_disconnect(stream_.get());
        stream_.reset();
      }
    }
    conn_.reset();  // stops the loop's thread
  }

  // Called once, right after construction. The stream starts corked, so no data arrives until
  // play().
  Result<void> connect(const SourceInfo& source, const StreamConfig& config, pa_sample_format_t format) {
    Connection::Lock lock(*conn_);
    pa_sample_spec spec{format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    // pa_sample_spec_valid rejects zero channels, more channels than PulseAudio allows, and rates
    // out of its range.
    if (!pa_sample_spec_valid(&spec)) {
      return fail(
          fmt::format("invalid stream configuration: {} channels at {} Hz", config.channels, config.sample_rate));
    }
    // The source's channel map is reused only when the channel counts match; with null, the
    // library uses its default map for the count.
    const pa_channel_map* map = source.spec.channels == spec.channels ? &source.map : nullptr;
    stream_.reset(pa_stream_new(conn_->context(), "Dictation", &spec, map));
    if (stream_ == nullptr) return fail(conn_->last_error());
    pa_stream_set_state_callback(stream_.get(), &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_.get(), &PulseStream::on_read, this);
    pa_buffer_attr attr;
    // A value of -1 lets the server choose; only fragsize, the size of each record block, is set
    // here.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // For example, at 48000 Hz with one channel of F32, 20 ms is 960 frames of 4 bytes, which is
    // 3840 bytes.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &spec));
    // Not moved elsewhere when the source goes away: that ends the stream, as unplugging a device should.
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_.get(), source.name.c_str(), &attr, flags) < 0) {
      return fail(conn_->last_error());
    }
    // The same wait as in Connection::open; on_state signals each change.
    for (;;) {
      pa_stream_state_t s = pa_stream_get_state(stream_.get());
      if (s == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(s)) return fail(conn_->last_error());
      conn_->wait();
    }
    // Until this point, on_state reports nothing, so a failure during connect is returned here and
    // not also passed to on_error.
    ready_ = true;
    return {};
  }

  Result<void> play() override {
    Connection::Lock lock(*conn_);
    if (stream_ == nullptr || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) return fail(conn_->last_error());
    // Uncorking (0) resumes the stream; the success callback only wakes await.
    auto op = pa_stream_cork(
        stream_.get(), 0, [](pa_stream*, int, void* self) { static_cast<PulseStream*>(self)->conn_->signal(); }, this);
    return conn_->await(op);
  }

 private:
  // On the loop thread it always signals, for connect's wait. It then reports the end of a ready
  // stream at most once, and never while the destructor is closing it.
  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    self->conn_->signal();
    pa_stream_state_t state = pa_stream_get_state(s);
    if (self->ready_ && !self->closing_ && !self->failed_ &&
        (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
      self->failed_ = true;
      std::string why = pa_strerror(pa_context_errno(self->conn_->context()));
      self->on_error_(Error(fmt::format("PulseAudio stream ended: {}", why)));
    }
  }

  // Drains everything buffered. Each peek yields one fragment or a hole, and that must be dropped
  // before the next peek.
  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    const std::size_t sample_size = sample_format_size(self->format_);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        if (!self->failed_) {
          self->failed_ = true;
          self->on_error_(Error(fmt::format("PulseAudio read failed: {}", self->conn_->last_error())));
        }
        return;
      }
      if (bytes == 0) return;  // nothing more buffered
      // A hole (data == nullptr) holds no samples; it is skipped.
      if (data != nullptr && !self->failed_) self->on_data_(InputBlock{self->format_, data, bytes / sample_size});
      pa_stream_drop(s);
    }
  }

  std::unique_ptr<Connection> conn_;
  SampleFormat format_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  StreamPtr stream_;
  // Touched only with the loop locked or on the loop's thread.
  bool ready_ = false;
  bool closing_ = false;
  bool failed_ = false;
};

class PulseDevice : public AudioDevice {
 public:
  explicit PulseDevice(SourceInfo source) : source_(std::move(source)) {}

  Result<std::string> name() const override { return source_.description; }

  // The source's own channels and rate; formats the server converts are reported as F32, per
  // from_pulse.
  Result<InputConfig> default_input_config() const override {
    auto format = from_pulse(source_.spec.format);
    if (!format) {
      return fail(fmt::format("unsupported sample format: {}", pa_sample_format_to_string(source_.spec.format)));
    }
    return InputConfig{source_.spec.channels, source_.spec.rate, *format};
  }

  // Each stream gets its own connection. If connect fails, the PulseStream is destroyed here,
  // which disconnects its stream and stops its loop.
  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                          DataCallback on_data, ErrorCallback on_error) override {
    auto pulse_format = to_pulse(format);
    if (!pulse_format) {
      return fail(fmt::format("PulseAudio has no sample format {}", sample_format_name(format)));
    }
    auto conn = Connection::open();
    if (!conn) return std::unexpected(conn.error());
    auto stream = std::make_unique<PulseStream>(std::move(*conn), format, std::move(on_data), std::move(on_error));
    if (auto r = stream->connect(source_, config, *pulse_format); !r) return std::unexpected(r.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  SourceInfo source_;
};

class PulseHost : public AudioHost {
 public:
  Result<std::vector<std::shared_ptr<AudioDevice>>> input_devices() override {
    auto conn = Connection::open();
    if (!conn) return std::unexpected(conn.error());
    // Declared after conn, so the lock is released before the connection closes; it is held
    // through both queries.
    Connection::Lock lock(**conn);
    auto default_name = default_source_name(**conn);
    if (!default_name) return std::unexpected(default_name.error());
    SourceQuery q{conn->get(), {}};
    if (auto r = (*conn)->await(pa_context_get_source_info_list((*conn)->context(), on_source, &q)); !r) {
      return std::unexpected(r.error());
    }
    std::vector<std::shared_ptr<AudioDevice>> devices;
    for (auto& s : q.sources) {
      // Monitors replay an output; only the default source is kept when it is one.
      if (s.is_monitor && s.name != *default_name) continue;
      devices.push_back(std::make_shared<PulseDevice>(std::move(s)));
    }
    return devices;
  }

  // Any failure, or a server without a default source, gives nullptr instead of an error.
  std::shared_ptr<AudioDevice> default_input_device() override {
    auto conn = Connection::open();
    if (!conn) return nullptr;
    Connection::Lock lock(**conn);
    auto default_name = default_source_name(**conn);
    if (!default_name || default_name->empty()) return nullptr;
    SourceQuery q{conn->get(), {}};
    // The lookup by name calls on_source for the one match, then once more with eol set.
    auto op = pa_context_get_source_info_by_name((*conn)->context(), default_name->c_str(), on_source, &q);
    if (!(*conn)->await(op) || q.sources.empty()) return nullptr;
    return std::make_shared<PulseDevice>(std::move(q.sources.front()));
  }
};

}  // namespace

// The host holds no state; each call opens its own connection.
std::shared_ptr<AudioHost> make_pulse_audio_host() {
  return std::make_shared<PulseHost>();
}

}  // namespace murmo::platform
