/* An ALSA device that goes away in the middle of a stream, for the tests of the ALSA backend:
 * capture gives a 1 kHz tone, playback takes what is written, both paced by a timer, and once
 * `frames` frames have passed (default 3 s at 44.1 kHz) the device reports itself
 * disconnected (-ENODEV), as an unplugged USB card does, and cannot be prepared again. Named
 * in an .asoundrc:
 *   pcm_type.lost { lib "/path/libasound_module_pcm_lost.so" }
 *   pcm.gone { type lost frames 4410 hint { show on description "Goes away" } }  */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

/* timer is both the pacing timerfd and the poll descriptor. done counts frames moved in either
   direction until it reaches limit. phase counts tone frames. Once gone is set it stays set. */
typedef struct {
  snd_pcm_ioplug_t io;
  int timer;
  struct timespec started;
  snd_pcm_uframes_t done;
  snd_pcm_uframes_t limit;
  unsigned long long phase;
  int gone;
} lost_device;

static double seconds_since(const struct timespec *from) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - from->tv_sec) + (double)(now.tv_nsec - from->tv_nsec) / 1e9;
}

/* The same value is used for the first expiry and the interval; 0 disarms the timer. The value
   must stay below one second, since it goes into tv_nsec. */
static void set_timer(lost_device *d, long nanoseconds) {
  const struct itimerspec every = {{0, nanoseconds}, {0, nanoseconds}};
  timerfd_settime(d->timer, 0, &every, NULL);
}

static int lost_start(snd_pcm_ioplug_t *io) {
  lost_device *d = io->private_data;
  clock_gettime(CLOCK_MONOTONIC, &d->started);
  /* The timer ticks every 10 ms. */
  set_timer(d, 10000000);
  return 0;
}

static int lost_stop(snd_pcm_ioplug_t *io) {
  set_timer(io->private_data, 0);
  return 0;
}

static snd_pcm_sframes_t lost_pointer(snd_pcm_ioplug_t *io) {
  lost_device *d = io->private_data;
  /* Past the limit, the device marks itself disconnected for good, and every later call reports
     -ENODEV. */
  if (d->gone || d->done >= d->limit) {
    d->gone = 1;
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
    return -ENODEV;
  }
  if (io->state != SND_PCM_STATE_RUNNING) return 0;
  /* The position comes from elapsed time × rate, wrapped to the buffer. For example, 0.5 s at
     44100 Hz is 22050 frames, and with an 8192-frame buffer that gives 5666. */
  const unsigned long long frames = (unsigned long long)(seconds_since(&d->started) * io->rate);
  return (snd_pcm_sframes_t)(frames % io->buffer_size);
}

static void store_tone(const snd_pcm_ioplug_t *io, char *p, double x) {
  switch (io->format) {
    /* x stays within ±0.25. U8 is centred on 128, S24_3LE takes three little-endian bytes, and any
       other format is written as 16-bit. */
    case SND_PCM_FORMAT_U8: *(unsigned char *)p = (unsigned char)(128 + (int)(x * 127)); break;
    case SND_PCM_FORMAT_S24_3LE: {
      const int v = (int)(x * 8388607.0);
      p[0] = (char)v;
      p[1] = (char)(v >> 8);
      p[2] = (char)(v >> 16);
      break;
    }
    case SND_PCM_FORMAT_S32_LE: *(int *)p = (int)(x * 2147483647.0); break;
    default: *(short *)p = (short)(x * 32767.0);
  }
}

static snd_pcm_sframes_t lost_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                       snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  lost_device *d = io->private_data;
  if (d->gone) return -ENODEV;
  if (io->stream == SND_PCM_STREAM_CAPTURE) {
    for (snd_pcm_uframes_t i = 0; i < size; i++, d->phase++) {
      /* phase runs across calls, so the 1 kHz tone continues from one transfer to the next. */
      const double x = 0.25 * sin(2 * M_PI * 1000.0 * (double)d->phase / io->rate);
      for (unsigned c = 0; c < io->channels; c++)
        store_tone(io, (char *)areas[c].addr + (areas[c].first + areas[c].step * (offset + i)) / 8, x);
    }
  }
  /* Playback bytes are only counted, never kept. */
  d->done += size;
  return (snd_pcm_sframes_t)size;
}

static int lost_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents) {
  lost_device *d = io->private_data;
  unsigned long long ticks;
  (void)nfds;
  /* Reading the timerfd clears its readiness; without the read, poll would keep waking. */
  if ((pfd[0].revents & POLLIN) != 0 && read(d->timer, &ticks, sizeof ticks) < 0) ticks = 0;
  const unsigned short ready = io->stream == SND_PCM_STREAM_CAPTURE ? POLLIN : POLLOUT;
  *revents = d->gone ? (unsigned short)(ready | POLLERR) : (pfd[0].revents & POLLIN) != 0 ? ready : 0;
  return 0;
}

static int lost_prepare(snd_pcm_ioplug_t *io) {
  lost_device *d = io->private_data;
  /* A device that has gone cannot be prepared again. */
  return d->gone ? -ENODEV : 0;
}

static int lost_close(snd_pcm_ioplug_t *io) {
  lost_device *d = io->private_data;
  close(d->timer);
  free(d);
  return 0;
}

static const snd_pcm_ioplug_callback_t lost_callbacks = {
    .start = lost_start,
    .stop = lost_stop,
    .pointer = lost_pointer,
    .transfer = lost_transfer,
    .close = lost_close,
    .prepare = lost_prepare,
    .poll_revents = lost_poll_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(lost) {
  snd_config_iterator_t i, next;
  /* The default is 3 s at 44.1 kHz: 132300 frames. */
  long limit = 3 * 44100;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id;
    if (snd_config_get_id(n, &id) < 0) continue;
    /* Only "frames" is read; a value that is not an integer fails the open. */
    if (strcmp(id, "frames") == 0 && snd_config_get_integer(n, &limit) < 0) return -EINVAL;
  }
  lost_device *d = calloc(1, sizeof *d);
  if (d == NULL) return -ENOMEM;
  /* A limit of zero or less becomes 1. */
  d->limit = limit > 0 ? (snd_pcm_uframes_t)limit : 1;
  /* The timer is nonblocking, so the read in poll_revents never waits. */
  d->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  d->io.version = SND_PCM_IOPLUG_VERSION;
  d->io.name = "lost";
  d->io.callback = &lost_callbacks;
  d->io.private_data = d;
  d->io.poll_fd = d->timer;
  d->io.poll_events = POLLIN;
  const int err = snd_pcm_ioplug_create(&d->io, name, stream, mode);
  /* If the ioplug cannot be created, the timer and state are released here, because lost_close
     will not run. */
  if (err < 0) {
    close(d->timer);
    free(d);
    return err;
  }
  /* Only interleaved access, four sample formats, 1–2 channels, 8–96 kHz and 2–64 periods of
     256–65536 bytes are offered. */
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_3LE,
                                         SND_PCM_FORMAT_S32_LE};
  snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
  snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_FORMAT, 4, formats);
  snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
  snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_RATE, 8000, 96000);
  snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256, 65536);
  snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
  *pcmp = d->io.pcm;
  return 0;
}
/* Exports the open function under the name that ALSA looks for when it loads the plugin for
   pcm_type.lost. */
SND_PCM_PLUGIN_SYMBOL(lost);
