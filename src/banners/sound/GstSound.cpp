// Sounds played by GStreamer's playbin, one pipeline per loaded sound.

#include <gst/gst.h>

#include <algorithm>
#include <cstdlib>

#include "banners/SoundModule.h"

namespace quillet {
namespace {

// playing_ records what was last asked for, not the pipeline's own state, which changes
// asynchronously. ended_ is set when the sound runs out without looping, and play clears it.
class GstSound final : public SoundPlayback {
public:
  explicit GstSound(GstElement* playbin) : playbin_(playbin) {
    GstBus* bus = gst_element_get_bus(playbin_);
    // The watch keeps its own reference to the bus, so the local one can be dropped. It gets a
    // bare this, so it must be removed before the object goes.
    watch_ = gst_bus_add_watch(bus, &GstSound::onMessage, this);
    gst_object_unref(bus);
  }
  ~GstSound() override {
    // The watch goes first so that no message reaches a dying object; GStreamer then requires the
    // NULL state before the last reference is released.
    g_source_remove(watch_);
    gst_element_set_state(playbin_, GST_STATE_NULL);
    gst_object_unref(playbin_);
  }

  void play() override {
    if (playing_) return;
    // After the end the position is still at the end, and playing from there would finish at once.
    if (ended_) seekTo(0);
    ended_ = false;
    playing_ = true;
    gst_element_set_state(playbin_, GST_STATE_PLAYING);
  }
  void stop() override {
    playing_ = false;
    gst_element_set_state(playbin_, GST_STATE_PAUSED);
    seekTo(0);
  }
  void pause() override {
    if (!playing_) return;
    playing_ = false;
    gst_element_set_state(playbin_, GST_STATE_PAUSED);
  }
  void resume() override {
    // A sound that has run out is not resumed; play starts it again.
    if (playing_ || ended_) return;
    playing_ = true;
    gst_element_set_state(playbin_, GST_STATE_PLAYING);
  }
  bool isPlaying() const override { return playing_; }
  void setLoops(bool loops) override { loops_ = loops; }
  // The script's 1.5 becomes 1.0 and -1 becomes 0.
  void setVolume(double volume) override { g_object_set(playbin_, "volume", std::clamp(volume, 0.0, 1.0), nullptr); }
  void setCurrentTime(double seconds) override { seekTo(seconds); }

private:
  void seekTo(double seconds) {
    // A pipeline not yet prerolled cannot seek: wait for it (a file on disk prerolls at once).
    gst_element_get_state(playbin_, nullptr, nullptr, GST_SECOND);
    // Flushing drops data already queued so the jump is heard at once, and the accurate flag
    // avoids landing on a nearby key position. Seconds become nanoseconds, 1.5 giving 1500000000,
    // and negative times become 0.
    gst_element_seek_simple(playbin_, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            gint64(std::max(0.0, seconds) * GST_SECOND));
  }
  static gboolean onMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<GstSound*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      // A looping sound only rewinds: playing_ stays true and finished does not run.
      if (self->loops_) {
        self->seekTo(0);
        return G_SOURCE_CONTINUE;
      }
      // Both flags are set before the callback, so it sees the sound as ended.
      self->playing_ = false;
      self->ended_ = true;
      if (self->finished) self->finished();
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      self->playing_ = false;
    }
    // The watch stays installed, which the destructor relies on when it removes it by number.
    return G_SOURCE_CONTINUE;
  }

  GstElement* playbin_;
  guint watch_ = 0;
  bool playing_ = false, ended_ = false, loops_ = false;
};

}  // namespace
}  // namespace quillet

extern "C" __attribute__((visibility("default"))) quillet::SoundPlayback* quillet_sound_load(const std::string& path) {
  if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr)) return nullptr;
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  if (!playbin) return nullptr;
  // A new element has a floating reference; sinking it makes it an owned one, which the GstSound
  // destructor gives back.
  gst_object_ref_sink(playbin);
  if (const char* sinkName = std::getenv("QUILLET_AUDIO_SINK"); sinkName && *sinkName) {
    if (GstElement* sink = gst_element_factory_make(sinkName, nullptr)) {
      // Not every sink has a "sync" property. Where it exists it is turned on, so that a sink such
      // as fakesink takes as long as the sound lasts.
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync")) g_object_set(sink, "sync", TRUE, nullptr);
      g_object_set(playbin, "audio-sink", sink, nullptr);
    }
  }
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  g_object_set(playbin, "uri", uri, nullptr);
  g_free(uri);
  // Loaded: prerolled and waiting at the beginning.
  gst_element_set_state(playbin, GST_STATE_PAUSED);
  return new quillet::GstSound(playbin);
}
