"""A virtual microphone for integration tests: a private PulseAudio server whose default source
is a pipe that the test feeds in real time.

How the server runs (also as root, as on CI machines):
- HOME, XDG_RUNTIME_DIR and PULSE_RUNTIME_PATH point into the test's own temporary folder, so the
  server shares no state, socket or cookie with any other server or test.
- `pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=false
  --disallow-exit -F <script>`: -n skips the system's default.pa; the script loads only
  module-native-protocol-unix (auth-anonymous=1, on a socket in the temporary folder),
  module-pipe-source (format=s16le rate=16000 channels=1, the microphone) and module-null-sink.
  The pipe source is the default source. The null sink is there so that a default sink exists, as
  on most desktops; `with_sink=False` leaves it out (a microphone and no speakers).
  PulseAudio warns that it is "not intended to be run as root" and runs all the same.
- The program under test gets PULSE_SERVER=unix:<socket> and SDL_AUDIODRIVER=pulseaudio.

The pipe source delivers exactly what is written into its FIFO, when it is written, so a feeder
thread writes 20 ms of audio every 20 ms: silence by default, and queued speech when the test
plays some. (A null sink's monitor would deliver in blocks of about a second, losing the start or
the end of a short recording.)

A `parec` reads the source into /dev/null for the server's whole life, as a sound server reads a
real microphone whether or not anybody records: audio arrives at the moment it is played and
never piles up in the pipe between recordings, so a recording holds exactly what was played while
it ran. `chunk_seconds` sets how much the feeder writes at a time (20 ms by default); timing
measurements want a finer grain.

The test can change the server as a user's desktop does: the speaker (the null sink) and the
microphone (the pipe source) go away and come back, as a headset does when it is unplugged, and
the microphone's volume changes. While the microphone is away the feeder writes nothing, so
nothing piles up in the pipe. The test can also stop the server with SIGSTOP (`freeze`), as a hung
server: its socket still takes connections and nothing answers; `stop` lets a frozen server run
again before it ends it.
nothing piles up in the pipe. The microphone can also be put behind a source with other channel
names (a sound card's pro-audio profile names them aux0, aux1...), and the speaker can play a file.
"""
import os
import pathlib
import signal
import socket
import subprocess
import threading
import time
import wave

RATE = 16000


def read_wav_16k_mono(path):
    """The frames of a 16 kHz mono 16-bit WAV file as bytes."""
    with wave.open(str(path), "rb") as wav:
        if (wav.getframerate(), wav.getnchannels(), wav.getsampwidth()) != (RATE, 1, 2):
            raise ValueError(f"{path} is not 16 kHz mono 16-bit")
        return wav.readframes(wav.getnframes())


class PulseMic:
    def __init__(self, folder, with_sink=True, chunk_seconds=0.02):
        self.folder = pathlib.Path(folder)
        self.with_sink = with_sink
        self.chunk_seconds = chunk_seconds
        self.chunk_bytes = int(RATE * chunk_seconds) * 2
        self._drain = None
        self.runtime = self.folder / "pulse-runtime"
        self.runtime.mkdir(parents=True, exist_ok=True)
        (self.folder / "pulse-home").mkdir(exist_ok=True)
        self.socket = self.runtime / "native"
        self.fifo = self.runtime / "mic.fifo"
        self._queue = bytearray()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._feeder = None
        self._process = None
        self._fd = None
        self._frozen = False
        self.written_seconds = 0.0

    @property
    def env(self):
        """What the program under test needs in its environment to record from this microphone."""
        return {"PULSE_SERVER": f"unix:{self.socket}", "SDL_AUDIODRIVER": "pulseaudio"}

    def start(self):
        script = self.runtime / "tamberlyn-test.pa"
        script.write_text(
            f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}\n"
            + self.MICROPHONE.format(fifo=self.fifo, rate=RATE)
            + (self.SPEAKER if self.with_sink else "")
        )
        self._server_env = dict(os.environ)
        self._server_env.update(
            HOME=str(self.folder / "pulse-home"),
            XDG_RUNTIME_DIR=str(self.runtime),
            PULSE_RUNTIME_PATH=str(self.runtime),
        )
        self._server_env.pop("PULSE_SERVER", None)
        self._log = open(self.folder / "pulseaudio.log", "wb")
        self._process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--system=false", "--disallow-exit", "-F", str(script), "--log-target=stderr"],
            env=self._server_env, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not (self.socket.exists() and self.fifo.exists()):
            if self._process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("pulseaudio did not start: " + (self.folder / "pulseaudio.log").read_text())
            time.sleep(0.02)
        self._start_drain()
        # O_RDWR: never blocks on open, before the server has opened its end.
        self._fd = os.open(self.fifo, os.O_RDWR)
        self._feeder = threading.Thread(target=self._feed, daemon=True)
        self._feeder.start()
        return self

    # The server's script lines for the microphone and the speaker, also loaded again by pactl.
    MICROPHONE = ("load-module module-pipe-source source_name=testmic file={fifo} format=s16le rate={rate} "
                  "channels=1\nset-default-source testmic\n")
    SPEAKER = "load-module module-null-sink sink_name=testspeaker\nset-default-sink testspeaker\n"

    def _start_drain(self):
        self._drain = subprocess.Popen(
            ["parec", "--device=testmic", "--raw", "--latency-msec=5", "--format=s16le", f"--rate={RATE}",
             "--channels=1", "--client-name=drain"],
            env={**self._server_env, **self.env}, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=self._log)

    def _end_drain(self):
        if self._drain and self._drain.poll() is None:
            self._drain.terminate()
            self._drain.wait(timeout=5)

    def pactl(self, *args):
        """Runs pactl against this server (never another one); returns its output."""
        return subprocess.run(["pactl", *args], env={**self._server_env, **self.env}, check=True,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10).stdout

    def _load(self, lines):
        for line in lines.format(fifo=self.fifo, rate=RATE).splitlines():
            self.pactl(*line.split())

    def remove_speaker(self):
        self.pactl("unload-module", "module-null-sink")

    def add_speaker(self):
        self._load(self.SPEAKER)

    def remove_microphone(self):
        with self._lock:
            self._end_drain()
            self.pactl("unload-module", "module-pipe-source")
            os.close(self._fd)
            self._fd = None

    def add_microphone(self):
        with self._lock:
            self._load(self.MICROPHONE)
            self._fd = os.open(self.fifo, os.O_RDWR)
            self._start_drain()

    def set_microphone_volume(self, percent):
        self.pactl("set-source-volume", "testmic", f"{percent}%")

    def freeze(self):
        """Stops the server with SIGSTOP, as a hung server: its socket still accepts connections (the
        kernel queues them) and nothing answers. The feeder writes nothing meanwhile, so it never
        blocks on the full pipe."""
        with self._lock:
            self._frozen = True
            self._process.send_signal(signal.SIGSTOP)

    def thaw(self):
        with self._lock:
            self._process.send_signal(signal.SIGCONT)
            self._frozen = False
    def remap_microphone(self, channel_map):
        """Puts a source whose every channel, named by `channel_map` ("aux0,aux1", say), carries the
        microphone in front of it, as the default source; it goes when the microphone goes."""
        channels = channel_map.count(",") + 1
        self.pactl("load-module", "module-remap-source", "source_name=remapped", "master=testmic",
                   f"channels={channels}", f"channel_map={channel_map}",
                   "master_channel_map=" + ",".join(["mono"] * channels), "remix=no")
        self.pactl("set-default-source", "remapped")

    def play_on_speaker(self, wav_path):
        """Plays a file through the speaker, so that its monitor carries it; returns the player's process."""
        return subprocess.Popen(["paplay", "--device=testspeaker", str(wav_path)], env={**self._server_env, **self.env},
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._log)

    def recording_sources(self):
        """The names of the sources that streams record from at this moment."""
        names = dict(line.split("\t")[:2] for line in self.pactl("list", "short", "sources").splitlines())
        return [names.get(line.split("\t")[1], "?")
                for line in self.pactl("list", "short", "source-outputs").splitlines()]

    def play(self, pcm):
        """Queues 16 kHz mono s16le audio; it goes out in real time after what is already queued."""
        with self._lock:
            self._queue += pcm

    def play_silence(self, seconds):
        self.play(bytes(int(RATE * seconds) * 2))

    def queued_seconds(self):
        with self._lock:
            return len(self._queue) / 2 / RATE

    def _feed(self):
        next_time = time.monotonic()
        while not self._stop.is_set():
            with self._lock:
                chunk = bytes(self._queue[:self.chunk_bytes])
                del self._queue[:self.chunk_bytes]
                chunk += bytes(self.chunk_bytes - len(chunk))
                if self._fd is not None and not self._frozen:
                    os.write(self._fd, chunk)
            self.written_seconds += self.chunk_seconds
            next_time += self.chunk_seconds
            delay = next_time - time.monotonic()
            if delay > 0:
                time.sleep(delay)

    def stop(self):
        self._stop.set()
        if self._feeder:
            self._feeder.join(timeout=5)
        self._end_drain()
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None
        if self._process and self._process.poll() is None:
            # A frozen server takes SIGTERM only once it runs again.
            self._process.send_signal(signal.SIGCONT)
            self._process.terminate()
            try:
                self._process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait(timeout=10)
        if getattr(self, "_log", None):
            self._log.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class SilentSoundServer:
    """A sound server that has hung: a unix socket that accepts every connection and never
    answers. The program under test gets PULSE_SERVER=unix:<socket>."""

    def __init__(self, folder):
        self.path = pathlib.Path(folder) / "silent-native"
        self._listener = None
        self._accepted = []
        self._stop = threading.Event()
        self._thread = None

    @property
    def env(self):
        return {"PULSE_SERVER": f"unix:{self.path}"}

    def start(self):
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(str(self.path))
        self._listener.listen(16)
        self._listener.settimeout(0.1)
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()
        return self

    def _accept(self):
        while not self._stop.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self._accepted.append(connection)  # kept open and never read

    def connections(self):
        return len(self._accepted)

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join(timeout=5)
        for connection in self._accepted:
            connection.close()
        if self._listener:
            self._listener.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
