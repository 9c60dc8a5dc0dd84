"""zvk7210-cli run as a separate process against the persistent simulated device.

Usage: python3 cli_tests.py PATH-TO-zvk7210-cli [unittest arguments]
"""

import fcntl
import json
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import wave
from pathlib import Path

CLI = None
CAPACITY_FRAMES = 63_504_000
FRAME_BYTES = 6
F_SETPIPE_SZ = 1031
SYS_WRITE = 1  # x86-64


def write_wav(path, seconds, rate=44100, channels=2, frequency=0):
    """A 16-bit PCM WAV file: silence, or a square wave when frequency is given."""
    frames = int(seconds * rate)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        if frequency:
            period = max(1, rate // frequency)
            one = struct.pack("<h", 8000) * channels
            other = struct.pack("<h", -8000) * channels
            out.writeframes(b"".join(one if (i // (period // 2 or 1)) % 2 else other for i in range(frames)))
        else:
            out.writeframes(b"\0" * frames * channels * 2)
    return path


def wav_data(path):
    """The samples of a WAV file as the framework writes it: 24-bit stereo after a 44-byte header."""
    data = Path(path).read_bytes()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    return data[44:]


class CliTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="zvk7210-cli-")
        self.root = Path(self.work.name)
        self.state = self.root / "state"
        self.out = self.root / "out"
        self.out.mkdir()
        self.tmp = self.root / "tmp"
        self.tmp.mkdir()
        self.env = dict(os.environ)
        self.env.pop("ZVK7210_DEVICE", None)
        self.env.pop("ZVK_LOG_STDERR", None)
        # The converter's temporary files and the settings stay in the test's own folder.
        self.env.update(TMPDIR=str(self.tmp), HOME=str(self.root), XDG_CONFIG_HOME=str(self.root / "config"),
                        XDG_DATA_HOME=str(self.root / "data"))

    def tearDown(self):
        self.work.cleanup()

    def cli(self, *arguments, simulated=True, **options):
        words = [CLI, *arguments]
        if simulated:
            words += ["--device", "simulated", "--state", str(self.state)]
        return subprocess.run(words, env=self.env, capture_output=True, text=True, timeout=120,
                              cwd=options.get("cwd", self.root))

    def ok(self, *arguments):
        result = self.cli(*arguments)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def slots(self):
        listing = json.loads(self.ok("list", "--json").stdout)
        return {entry["slot"]: entry for entry in listing["slots"]}

    def converted_leftovers(self):
        return [p for p in self.tmp.rglob("*") if p.is_file()]

    def without_usb(self, *arguments):
        """The program on a machine with no USB bus at all: umockdev's empty testbed."""
        env = dict(self.env)
        # umockdev's preload library comes before a sanitizer's runtime, which ASan must be told is fine.
        env["ASAN_OPTIONS"] = (env["ASAN_OPTIONS"] + ":" if env.get("ASAN_OPTIONS") else "") + "verify_asan_link_order=0"
        return subprocess.run(["umockdev-run", "--", CLI, *arguments], env=env, capture_output=True, text=True,
                              timeout=60)


class ListAndInfo(CliTest):
    def test_list_json_describes_all_twenty_slots_and_the_space_left(self):
        listing = json.loads(self.ok("list", "--json").stdout)
        self.assertEqual([entry["slot"] for entry in listing["slots"]], list(range(1, 21)))
        occupied = [entry for entry in listing["slots"] if entry["occupied"]]
        self.assertEqual([entry["slot"] for entry in occupied], [1, 2, 3, 4])  # the demo device
        for entry in occupied:
            self.assertEqual(entry["bytes"], entry["frames"] * FRAME_BYTES)
            self.assertEqual(entry["name"], "Loop %d" % entry["slot"])
        used = sum(entry["frames"] for entry in occupied)
        self.assertEqual(listing["usedFrames"], used)
        self.assertEqual(listing["freeFrames"], CAPACITY_FRAMES - used)
        self.assertEqual(listing["capacityFrames"], CAPACITY_FRAMES)

    def test_text_output_fits_eighty_columns(self):
        for command in (["list"], ["info"], ["--help"]):
            result = self.cli(*command)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(result.stdout.strip())
            for line in result.stdout.splitlines():
                self.assertLessEqual(len(line), 80, line)

    def test_info_json_reports_the_device(self):
        info = json.loads(self.ok("info", "--json").stdout)
        self.assertEqual(info, {"found": True, "device": "simulated", "firmware": "1", "stage": "normal",
                                "busy": False})

    def test_the_environment_asks_for_the_simulated_device_too(self):
        self.env["ZVK7210_DEVICE"] = "simulated"
        result = subprocess.run([CLI, "info", "--json"], env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["device"], "simulated")

    def test_no_usb_at_all_means_no_device(self):
        for command in (["list"], ["info", "--json"], ["import", "1"]):
            result = self.without_usb(*command)
            self.assertEqual(result.returncode, 3, command)
            self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        self.assertEqual(json.loads(self.without_usb("info", "--json").stdout)["found"], False)


class Import(CliTest):
    def test_loops_are_written_as_the_librarian_names_them_and_hold_the_device_audio(self):
        # The state folder is made on first use: run once so that it exists.
        self.ok("list")
        (self.out / "Loop 3.wav").write_bytes(b"mine")
        (self.out / "Loop 3-2.wav").write_bytes(b"mine too")
        result = self.ok("import", "3,1", "-o", str(self.out))
        written = [Path(line) for line in result.stdout.splitlines()]
        self.assertEqual([p.name for p in written], ["Loop 1.wav", "Loop 3-3.wav"])
        self.assertEqual((self.out / "Loop 3.wav").read_bytes(), b"mine")
        self.assertEqual((self.out / "Loop 3-2.wav").read_bytes(), b"mine too")
        self.assertEqual(wav_data(self.out / "Loop 1.wav"), (self.state / "slot-01.pcm").read_bytes())
        self.assertEqual(wav_data(self.out / "Loop 3-3.wav"), (self.state / "slot-03.pcm").read_bytes())

    def test_every_transfer_size_brings_the_same_audio(self):
        for size in ("512", "1024", "64k", "4096k"):
            out = self.root / ("by-" + size)
            out.mkdir()
            self.ok("import", "2", "-o", str(out), "--transfer-size", size)
            self.assertEqual(wav_data(out / "Loop 2.wav"), (self.state / "slot-02.pcm").read_bytes(), size)

    def test_a_given_name_is_made_safe_and_numbered(self):
        result = self.ok("import", "1-2", "-o", str(self.out), "--name", "../Kick")
        self.assertEqual([Path(line).name for line in result.stdout.splitlines()], ["_._Kick.wav", "_._Kick-2.wav"])
        self.assertEqual(sorted(p.name for p in self.out.iterdir()), ["_._Kick-2.wav", "_._Kick.wav"])

    def test_empty_slots_are_skipped_and_none_at_all_fails(self):
        result = self.ok("import", "4-6", "-o", str(self.out))
        self.assertEqual([p.name for p in self.out.iterdir()], ["Loop 4.wav"])
        self.assertEqual(result.stderr.strip().splitlines(), ["slot 5-6 holds no loop; skipped"])
        failed = self.cli("import", "9-10", "-o", str(self.out))
        self.assertEqual(failed.returncode, 1)
        self.assertEqual(failed.stderr.strip().splitlines(), ["zvk7210-cli: import: no loop in slot 9-10"])

    def test_a_folder_that_is_not_there_fails(self):
        result = self.cli("import", "1", "-o", str(self.root / "missing"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1)


class Export(CliTest):
    def test_one_file_into_a_slot_persists_between_runs(self):
        source = write_wav(self.root / "take.wav", 1.0, frequency=440)
        self.ok("export", str(source), "--slot", "7")
        slots = self.slots()
        self.assertTrue(slots[7]["occupied"])
        self.assertEqual(slots[7]["frames"], 44100)
        # Read back through an import: the converted audio is what the device now holds.
        self.ok("import", "7", "-o", str(self.out))
        self.assertEqual(len(wav_data(self.out / "Loop 7.wav")), 44100 * FRAME_BYTES)
        self.assertEqual(self.converted_leftovers(), [])

    def test_several_files_fill_slots_from_the_first_one_given(self):
        files = [write_wav(self.root / ("part%d.WAV" % i), 0.5 * i, channels=1) for i in (1, 2, 3)]
        self.ok("export", *map(str, files), "--from", "9")
        slots = self.slots()
        self.assertEqual([slots[n]["frames"] for n in (9, 10, 11)], [22050, 44100, 66150])

    def test_replacing_a_loop_needs_yes_without_a_terminal(self):
        source = write_wav(self.root / "take.wav", 0.25)
        before = self.slots()[2]
        refused = self.cli("export", str(source), "--slot", "2")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("--yes", refused.stderr.strip().splitlines()[-1])
        self.assertEqual(self.slots()[2], before)
        self.ok("export", str(source), "--slot", "2", "--yes")
        self.assertEqual(self.slots()[2]["frames"], 11025)
        self.assertEqual(self.converted_leftovers(), [])

    def test_a_file_too_large_for_the_space_left_is_refused(self):
        self.ok("list")
        # Slot 5 holds all but one minute of the device (a sparse file of zeros).
        description = json.loads((self.state / "device.json").read_text())
        frames = CAPACITY_FRAMES - 60 * 44100 - sum(s["samples"] for s in description["slots"].values())
        description["slots"]["5"] = {"samples": frames, "tempo": 120, "channel": 1}
        with open(self.state / "slot-05.pcm", "wb") as audio:
            audio.truncate(frames * FRAME_BYTES)
        (self.state / "device.json").write_text(json.dumps(description))
        source = write_wav(self.root / "long.wav", 61, rate=8000, channels=1)
        result = self.cli("export", str(source), "--slot", "6")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.strip().splitlines(),
                         ["zvk7210-cli: This file is too large for the available space on your 7210."])
        self.assertFalse(self.slots()[6]["occupied"])
        self.assertEqual(self.converted_leftovers(), [])
        # Replacing the big loop itself fits: the plan takes its place in the accounting.
        self.ok("export", str(source), "--slot", "5", "--yes")
        self.assertEqual(self.slots()[5]["frames"], 61 * 44100)

    def test_files_that_are_missing_or_no_audio_fail_with_one_line(self):
        text = self.root / "notes.txt"
        text.write_text("not audio")
        broken = self.root / "broken.wav"
        broken.write_bytes(b"RIFF....WAVEnothing")
        for source, says in ((self.root / "missing.wav", "no such file"), (text, "not an audio file"),
                             (broken, "could not be converted")):
            result = self.cli("export", str(source), "--slot", "8")
            self.assertEqual(result.returncode, 1, source)
            lines = result.stderr.strip().splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn(says, lines[0])
        self.assertFalse(self.slots()[8]["occupied"])


class Erase(CliTest):
    def test_erase_needs_yes_and_empties_the_slots(self):
        refused = self.cli("erase", "1-2")
        self.assertEqual(refused.returncode, 1)
        self.assertTrue(self.slots()[1]["occupied"])
        self.ok("erase", "1-2", "4", "--yes")
        slots = self.slots()
        self.assertEqual([n for n in range(1, 21) if slots[n]["occupied"]], [3])
        self.assertFalse((self.state / "slot-01.pcm").exists())


class Usage(CliTest):
    def test_bad_command_lines_exit_with_two_and_one_line(self):
        source = write_wav(self.root / "take.wav", 0.1)
        cases = [
            ["import", "0"], ["import", "21"], ["import", "4-2"], ["import", "1,x"], ["import"],
            ["erase", "1-25", "--yes"],
            ["export", str(source), "--slot", "21"], ["export", str(source), "--slot", "1-2"],
            ["export", str(source), str(source), "--slot", "3"], ["export", str(source)],
            ["export", str(source), "--slot", "3", "--from", "4"], ["export", str(source), str(source), "--from", "20"],
            ["list", "--slot", "3"], ["frobnicate"], ["list", "--bogus"], ["import", "1", "-o"],
            ["firmware"], ["firmware", "upgrade"], ["list", "--quiet", "--verbose"],
            ["import", "1", "--transfer-size", "1000"], ["import", "1", "--transfer-size", "64M"],
            ["list", "--transfer-size", "1024"],
            ["restore"], ["verify", "a", "b"], ["backup", "a", "b"], ["restore", ".", "--verify"],
            ["import", "1", "--exact"],
        ]
        for case in cases:
            result = self.cli(*case)
            self.assertEqual(result.returncode, 2, (case, result.stderr))
            self.assertTrue(result.stderr.startswith("zvk7210-cli: "), (case, result.stderr))
            self.assertEqual(result.stdout, "", case)
        unknown = subprocess.run([CLI, "list", "--device", "floppy"], env=self.env, capture_output=True, text=True)
        self.assertEqual(unknown.returncode, 2)


def writers_blocked_on_stderr(pid):
    """How many threads of the process wait in write(2, ...)."""
    count = 0
    for task in Path("/proc/%d/task" % pid).iterdir():
        try:
            fields = (task / "syscall").read_text().split()
        except OSError:
            continue
        if len(fields) > 1 and fields[0] == str(SYS_WRITE) and int(fields[1], 16) == 2:
            count += 1
    return count


class Interrupting:
    """Ctrl+C in the middle of a transfer.

    The program's standard error is a one-page pipe the test has filled, so the worker
    thread blocks on its first loop-by-loop line, right after the first loop. The test
    sends SIGINT while it is held there; the program's stop watcher passes the cancel to
    the device and then blocks too, on its "Stopping" line. Only then does the test empty
    the pipe: the cancel is sure to land mid-transfer, without any timing.
    """

    def wait_for_writers(self, process, count, watched):
        while True:
            pid = watched(process)
            if pid is not None and writers_blocked_on_stderr(pid) >= count:
                return
            self.assertIsNone(process.poll(), "ended before it could be interrupted")
            select.select([], [], [], 0.01)

    def interrupt_mid_transfer(self, *arguments, words=None, watched=lambda process: process.pid):
        """Runs the words (by default the program on the simulated device with the arguments)
        and interrupts the program, which is the process that watched names."""
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
        os.write(write_end, b"\n" * 4096)
        words = words or [CLI, *arguments, "-v", "--device", "simulated", "--state", str(self.state)]
        process = subprocess.Popen(words, env=self.env, stdout=subprocess.PIPE, stderr=write_end, cwd=self.root)
        os.close(write_end)
        try:
            self.wait_for_writers(process, 1, watched)
            os.kill(watched(process), signal.SIGINT)
            self.wait_for_writers(process, 2, watched)
            chunks = []
            while True:
                chunk = os.read(read_end, 65536)
                if not chunk:
                    break
                chunks.append(chunk)
            stdout = process.stdout.read().decode()
            status = process.wait(timeout=60)
        finally:
            os.close(read_end)
            process.stdout.close()
            if process.poll() is None:
                process.kill()
        stderr = b"".join(chunks).decode().strip()
        return status, stdout, stderr


class Interrupt(CliTest, Interrupting):
    def assert_device_free(self):
        self.assertFalse(json.loads(self.ok("info", "--json").stdout)["busy"])

    def test_sigint_mid_import_keeps_whole_files_only(self):
        status, stdout, stderr = self.interrupt_mid_transfer("import", "1-4", "-o", str(self.out))
        self.assertEqual(status, 130, stderr)
        self.assertIn("zvk7210-cli: import interrupted; 1 of 4 loops written", stderr.splitlines())
        # The loop written before the cancel stays whole; nothing else, no partial file.
        self.assertEqual([p.name for p in self.out.iterdir()], ["Loop 1.wav"])
        self.assertEqual(wav_data(self.out / "Loop 1.wav"), (self.state / "slot-01.pcm").read_bytes())
        self.assertEqual(stdout.splitlines(), [str(self.out / "Loop 1.wav")])
        self.assert_device_free()

    def test_sigint_mid_export_writes_no_partial_loop(self):
        files = [write_wav(self.root / ("part%d.wav" % i), 0.5, frequency=220) for i in (1, 2, 3)]
        status, _, stderr = self.interrupt_mid_transfer("export", *map(str, files), "--from", "10")
        self.assertEqual(status, 130, stderr)
        self.assertIn("zvk7210-cli: export interrupted; 1 of 3 files written", stderr.splitlines())
        slots = self.slots()
        self.assertEqual(slots[10]["frames"], 22050, stderr)
        self.assertFalse(slots[11]["occupied"], stderr)
        self.assertFalse(slots[12]["occupied"], stderr)
        self.assertEqual(self.converted_leftovers(), [])
        self.assert_device_free()

    def test_an_interrupted_backup_leaves_a_folder_without_backup_json(self):
        status, stdout, stderr = self.interrupt_mid_transfer("backup", str(self.out))
        self.assertEqual(status, 130, stderr)
        [folder] = list(self.out.iterdir())
        self.assertIn("backup interrupted; %s is incomplete" % folder, stderr)
        self.assertFalse((folder / "backup.json").exists())
        refused = self.cli("restore", str(folder), "--yes")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("holds no backup.json", refused.stderr)
        self.assert_device_free()


class Terminal(CliTest):
    def run_on_terminal(self, *arguments, answer=None):
        """Runs the program with standard error (and, to answer a question, standard input)
        on a pseudo-terminal; what it drew there."""
        controller, terminal = pty.openpty()
        process = subprocess.Popen([CLI, *arguments, "--device", "simulated", "--state", str(self.state)],
                                   env=self.env, stdin=terminal if answer else subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=terminal, cwd=self.root)
        os.close(terminal)
        if answer:
            os.write(controller, answer.encode() + b"\n")
        drawn = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal closed with the program
                break
            if not chunk:
                break
            drawn += chunk
        process.wait(timeout=60)
        os.close(controller)
        return process.returncode, drawn.decode(errors="replace")

    def test_the_bar_shows_on_a_terminal_only_and_not_when_quiet(self):
        self.ok("list")
        description = json.loads((self.state / "device.json").read_text())
        # Twenty minutes in slot 6, so the transfer lasts long enough to be drawn.
        frames = 20 * 60 * 44100
        description["slots"]["6"] = {"samples": frames, "tempo": 120, "channel": 1}
        with open(self.state / "slot-06.pcm", "wb") as audio:
            audio.truncate(frames * FRAME_BYTES)
        (self.state / "device.json").write_text(json.dumps(description))
        status, drawn = self.run_on_terminal("import", "6", "-o", str(self.out))
        self.assertEqual(status, 0)
        bars = [line for line in drawn.split("\r") if line.startswith("[")]
        self.assertTrue(bars, drawn)
        for bar in bars:
            self.assertLessEqual(len(bar.split("\x1b")[0]), 80, bar)
            self.assertRegex(bar, r"^\[[# ]+\] +\d+%  [\d.]+ [kMG]?B of 317\.5 MB")
        status, drawn = self.run_on_terminal("import", "6", "-o", str(self.out), "--quiet")
        self.assertEqual(status, 0)
        self.assertEqual(drawn, "")
        piped = self.ok("import", "6", "-o", str(self.out))
        self.assertNotIn("%", piped.stderr)

    def test_the_question_on_a_terminal_decides_a_replacement(self):
        source = write_wav(self.root / "take.wav", 0.25)
        before = self.slots()[3]
        for answer, frames in (("n", before["frames"]), ("y", 11025)):
            status, drawn = self.run_on_terminal("export", str(source), "--slot", "3", answer=answer)
            self.assertIn("Overwriting loop slots will erase audio on the 7210. Erased audio cannot be restored. "
                          "Would you like to continue? [y/N]", " ".join(drawn.split()))
            question = drawn[drawn.index("Overwriting"):drawn.index("[y/N]") + 5]
            self.assertTrue(all(len(line) <= 80 for line in question.splitlines()), repr(question))
            self.assertEqual(status, 0 if answer == "y" else 1, drawn)
            self.assertEqual(self.slots()[3]["frames"], frames)


def fnv1a64(data):
    """The digest of the emulated device host's report."""
    digest = 0xCBF29CE484222325
    for byte in data:
        digest = ((digest ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % digest


def cli_child_of(process):
    """The child of the process that runs the program, once there is one (the host's start
    has short-lived children of its own)."""
    try:
        children = Path("/proc/%d/task/%d/children" % (process.pid, process.pid)).read_text().split()
    except OSError:
        return None
    for child in children:
        try:
            if os.path.realpath("/proc/%s/exe" % child) == os.path.realpath(CLI):
                return int(child)
        except OSError:
            continue
    return None


class EmulatedDeviceTest(CliTest):
    """The program on its real Linux backend, through libusb, against the simulated device
    behind the emulated usbfs; the host reports what the device holds once the program ends."""

    LAYOUT = "SecondEmptyInterface"  # the layout on which every loop of channel 1 can be imported

    def on_usb(self, *arguments, layout=None, loops=("--demo-loops",)):
        report = self.root / "device.json"
        report.unlink(missing_ok=True)
        host = os.environ["ZVK_EMULATED_DEVICE"]
        result = subprocess.run([host, "--layout", layout or self.LAYOUT, *loops, "--report", str(report), "--",
                                 CLI, *arguments], env=self.env, capture_output=True, text=True, timeout=120,
                                cwd=self.root)
        # The host tells of every call the kernel would have refused.
        self.assertNotIn("emulated usbfs:", result.stderr)
        slots = json.loads(report.read_text())["slots"] if report.exists() else None
        return result, {int(slot): entry for slot, entry in (slots or {}).items()}

    def assert_holds(self, entry, audio):
        self.assertEqual((entry["bytes"], entry["fnv1a64"]), (len(audio), fnv1a64(audio)))


class LinuxBackend(EmulatedDeviceTest, Interrupting):
    def test_list_and_info_say_what_the_simulated_backend_says(self):
        listing, _ = self.on_usb("list", "--json")
        self.assertEqual(listing.returncode, 0, listing.stderr)
        demo = subprocess.run([CLI, "list", "--json", "--device", "simulated"], env=self.env, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(json.loads(listing.stdout), json.loads(demo.stdout))
        info, _ = self.on_usb("info", "--json")
        self.assertEqual(json.loads(info.stdout), {"found": True, "device": "usb", "firmware": "1", "stage": "normal",
                                                   "busy": False})

    def test_import_writes_the_device_audio(self):
        result, device = self.on_usb("import", "1-4", "-o", str(self.out))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(p.name for p in self.out.iterdir()), ["Loop %d.wav" % n for n in (1, 2, 3, 4)])
        for slot in (1, 2, 3, 4):
            self.assert_holds(device[slot], wav_data(self.out / ("Loop %d.wav" % slot)))

    def test_export_into_an_empty_and_an_occupied_slot_writes_what_the_simulated_backend_writes(self):
        source = write_wav(self.root / "take.wav", 0.5, frequency=440)
        self.ok("export", str(source), "--slot", "7")
        expected = (self.state / "slot-07.pcm").read_bytes()
        # An empty slot sends 0xE2 with index 0, an occupied one index 1: an endpoint address
        # that the kernel checks, on both layouts.
        for layout in ("SingleInterface", "SecondEmptyInterface"):
            for slot, extra in ((7, []), (2, ["--yes"])):
                result, device = self.on_usb("export", str(source), "--slot", str(slot), *extra, layout=layout)
                self.assertEqual(result.returncode, 0, (layout, slot, result.stderr))
                self.assert_holds(device[slot], expected)
                self.assertEqual(sorted(device), sorted({1, 2, 3, 4, slot}), (layout, slot))
        self.assertEqual(self.converted_leftovers(), [])

    def test_a_backup_restores_and_verifies_through_the_real_backend(self):
        result, _ = self.on_usb("backup", str(self.out))
        self.assertEqual(result.returncode, 0, result.stderr)
        folder = Path(result.stdout.strip())
        verified, _ = self.on_usb("verify", str(folder))
        self.assertEqual(verified.returncode, 0, verified.stderr)
        restored, device = self.on_usb("restore", str(folder), loops=())
        self.assertEqual(restored.returncode, 0, restored.stderr)
        self.assertIn("Reading back 4 loops...", restored.stderr)
        self.assertEqual(sorted(device), [1, 2, 3, 4])
        for slot in (1, 2, 3, 4):
            self.assert_holds(device[slot], wav_data(folder / ("Loop %d.wav" % slot)))

    def test_erase_empties_the_slots(self):
        result, device = self.on_usb("erase", "1-2", "4", "--yes")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(device), [3])

    def test_sigint_mid_import_cancels_on_the_wire_and_keeps_whole_files_only(self):
        report = self.root / "device.json"
        words = [os.environ["ZVK_EMULATED_DEVICE"], "--layout", self.LAYOUT, "--demo-loops", "--report", str(report),
                 "--", CLI, "import", "1-4", "-o", str(self.out), "-v"]
        status, stdout, stderr = self.interrupt_mid_transfer(words=words, watched=cli_child_of)
        self.assertEqual(status, 130, stderr)
        self.assertIn("zvk7210-cli: import interrupted; 1 of 4 loops written", stderr.splitlines())
        self.assertNotIn("emulated usbfs:", stderr)
        self.assertEqual([p.name for p in self.out.iterdir()], ["Loop 1.wav"])
        self.assert_holds(json.loads(report.read_text())["slots"]["1"], wav_data(self.out / "Loop 1.wav"))
        self.assertEqual(stdout.splitlines(), [str(self.out / "Loop 1.wav")])

    def test_a_loop_on_an_interface_the_device_lacks_cannot_be_imported_and_says_why(self):
        # With interface 0 only, Linux refuses the import request of a loop on channel 1.
        result, device = self.on_usb("import", "2", "-o", str(self.out), layout="SingleInterface")
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^zvk7210-cli: import: slot 2 could not be read from the ZVK7210: .*0xE1.*"
                                   r"no interface 1")
        self.assertEqual(list(self.out.iterdir()), [])
        self.assertIn(2, device)

    def test_a_device_held_by_a_kernel_driver_is_named_as_such(self):
        for command in (["list"], ["import", "1", "-o", str(self.out)], ["erase", "1", "--yes"]):
            result, device = self.on_usb(*command, layout="FirstInterfaceHeldByDriver")
            self.assertEqual(result.returncode, 3, command)
            lines = result.stderr.strip().splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertRegex(lines[0], r"could not be opened: .*interface 0 is held by another driver", command)
            self.assertEqual(sorted(device), [1, 2, 3, 4])


class Doctor(EmulatedDeviceTest):
    def doctor(self, layout):
        result, _ = self.on_usb("doctor", layout=layout)
        lines = result.stdout.splitlines()
        self.assertTrue(all(len(line) <= 80 for line in lines), result.stdout)
        # A finding may go on over several lines, indented deeper than its text.
        findings = []
        for line in lines:
            if line.startswith(" " * 10) and findings:
                findings[-1] += " " + line.strip()
            else:
                findings.append(line)
        problems = [line for line in findings if line.startswith("  FAIL  ")]
        summary = next(line for line in findings if line.startswith("Summary: "))
        if problems:
            self.assertIn("%d problem%s found." % (len(problems), "" if len(problems) == 1 else "s"), summary)
        self.assertEqual(result.returncode, 1 if problems else 0, result.stdout + result.stderr)
        return findings, [line[len("  FAIL  "):] for line in problems]

    def assert_finding(self, findings, pattern):
        self.assertTrue(any(re.search(pattern, line) for line in findings), "\n".join(findings))

    def test_each_layout_is_judged_as_the_kernel_judges_it(self):
        import_request = r"request 0xE1 index 1 \(import of a loop on channel 1\)"
        occupied_export = r"request 0xE2 index 1 \(export into an occupied slot\)"
        cases = {
            "SingleInterface": (
                [r"interface 0 \(alternate 0\): endpoints 0x02 0x81; driver none", r"^  ok    firmware 1$",
                 r"^  ok    stage normal", r"^  ok    " + occupied_export + ": passes, through interface 0"],
                [import_request + r": refused by the kernel, which finds no interface or endpoint 1"]),
            "SecondEmptyInterface": (
                [r"interface 1 \(alternate 0\): endpoints none; driver none", r"^  ok    firmware 1$",
                 r"^  ok    " + import_request + ": passes, through interface 1",
                 r"^  ok    " + occupied_export + ": passes, through interface 0"],
                []),
            "FirstInterfaceHeldByDriver": (
                [r"interface 0 \(alternate 0\): endpoints 0x02 0x81; driver snd-usb-audio",
                 r"^  fix: echo -n 1-\d+:1\.0 \| sudo tee /sys/bus/usb/drivers/snd-usb-audio/unbind$"],
                [r"interface 0, which carries the loops, is held by the kernel driver snd-usb-audio",
                 import_request + r": refused by the kernel",
                 occupied_export + r": refused, interface 0 is held by the kernel driver snd-usb-audio"]),
        }
        for layout, (findings_wanted, problems_wanted) in cases.items():
            findings, problems = self.doctor(layout)
            self.assert_finding(findings, r"^  ok    ZVK7210 \(USB 308a:0104\) at bus 1 device \d+, /dev/bus/usb/001/")
            for pattern in findings_wanted:
                self.assert_finding(findings, pattern)
            # Beyond the layout's own problems, only the udev rule may be missing on this machine.
            others = [p for p in problems if not p.startswith("no udev rule names the ZVK7210")]
            self.assertEqual(len(others), len(problems_wanted), (layout, problems))
            for pattern in problems_wanted:
                self.assertTrue(any(re.search(pattern, p) for p in others), (layout, pattern, problems))
            # A device no program can open is not asked for its firmware.
            held = layout == "FirstInterfaceHeldByDriver"
            self.assertEqual(any("firmware" in line for line in findings), not held, (layout, findings))

    def test_a_machine_without_usb(self):
        result = self.without_usb("doctor")
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertIn("  FAIL  this machine shows no USB bus (/sys/bus/usb/devices is missing)", result.stdout)
        self.assertIn("Summary: no ZVK7210 attached;", result.stdout)


class Backup(CliTest):
    def fill_all_slots(self):
        """Twenty loops of their own lengths and noise, written straight into the state."""
        self.ok("list")
        description = json.loads((self.state / "device.json").read_text())
        description["slots"] = {}
        for slot in range(1, 21):
            frames = 1000 + 97 * slot
            description["slots"][str(slot)] = {"channel": 1, "samples": frames, "tempo": 80 + slot}
            (self.state / ("slot-%02d.pcm" % slot)).write_bytes(os.urandom(frames * FRAME_BYTES))
        (self.state / "device.json").write_text(json.dumps(description))

    def device_audio(self):
        return {p.name: p.read_bytes() for p in self.state.glob("slot-*.pcm")}

    def backup(self):
        result = self.ok("backup", str(self.out))
        folder = Path(result.stdout.strip())
        self.assertEqual(folder.parent, self.out)
        self.assertTrue(folder.name.startswith("ZVK7210 Backup "), folder)
        return folder

    def test_all_twenty_slots_come_back_byte_for_byte(self):
        self.fill_all_slots()
        before = self.device_audio()
        folder = self.backup()
        manifest = json.loads((folder / "backup.json").read_text())
        self.assertEqual(manifest["format"], 1)
        self.assertEqual(manifest["firmware"], "1")
        self.assertEqual([entry["slot"] for entry in manifest["slots"]], list(range(1, 21)))
        self.assertEqual(manifest["slots"][4]["tempo"], 85)
        self.assertEqual(wav_data(folder / "Loop 5.wav"), before["slot-05.pcm"])
        self.ok("verify", str(folder))
        # Another backup goes into a folder of its own.
        self.assertNotEqual(self.backup(), folder)

        self.ok("erase", "1-20", "--yes")
        other = write_wav(self.root / "other.wav", 0.1, frequency=330)
        self.ok("export", str(other), "--slot", "7")
        replaced = self.cli("restore", str(folder))
        self.assertEqual(replaced.returncode, 1)
        self.assertIn("Slot 7 holds a loop that the restore replaces.", replaced.stderr)
        self.assertFalse(self.slots()[1]["occupied"])
        self.ok("restore", str(folder), "--yes")
        self.assertEqual(self.device_audio(), before)

    def test_verify_names_the_slots_that_differ_from_the_backup(self):
        folder = self.backup()
        audio = bytearray((self.state / "slot-02.pcm").read_bytes())
        audio[600] ^= 0xFF
        (self.state / "slot-02.pcm").write_bytes(bytes(audio))
        self.ok("export", str(write_wav(self.root / "new.wav", 0.1)), "--slot", "9")
        result = self.cli("verify", str(folder))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.strip().splitlines(),
                         ["Reading back 4 loops...",
                          "zvk7210-cli: verify: slot 2 differs from the backup",
                          "zvk7210-cli: verify: slot 9 holds a loop that the backup has not"])

    def test_exact_restore_also_empties_the_slots_the_backup_has_empty(self):
        folder = self.backup()
        source = write_wav(self.root / "new.wav", 0.1)
        self.ok("export", str(source), "--slot", "12")
        self.ok("restore", str(folder), "--yes")
        self.assertTrue(self.slots()[12]["occupied"])
        self.ok("restore", str(folder), "--yes", "--exact")
        self.assertFalse(self.slots()[12]["occupied"])
        self.ok("verify", str(folder))

    def test_damaged_or_unfitting_backups_are_refused_before_anything_is_written(self):
        folder = self.backup()
        self.ok("erase", "1-4", "--yes")
        damaged = bytearray((folder / "Loop 3.wav").read_bytes())
        damaged[-1] ^= 0x01
        (folder / "Loop 3.wav").write_bytes(bytes(damaged))
        result = self.cli("restore", str(folder), "--yes")
        self.assertEqual(result.returncode, 1)
        self.assertIn("Loop 3.wav of slot 3 is damaged", result.stderr)
        self.assertFalse(any(entry["occupied"] for entry in self.slots().values()))

        folder = self.backup()  # of the empty device
        self.assertEqual(json.loads((folder / "backup.json").read_text())["slots"], [])
        long_loop = self.backup_of_one_long_loop()
        self.ok("erase", "1-20", "--yes")
        description = json.loads((self.state / "device.json").read_text())
        description["slots"] = {"2": {"channel": 1, "samples": 2, "tempo": 120}}
        (self.state / "slot-02.pcm").write_bytes(b"\1" * 12)
        (self.state / "device.json").write_text(json.dumps(description))
        result = self.cli("restore", str(long_loop), "--yes")
        self.assertEqual(result.returncode, 1)
        self.assertIn("the backup does not fit", result.stderr)
        self.assertEqual([n for n, entry in self.slots().items() if entry["occupied"]], [2])

    def backup_of_one_long_loop(self):
        """A backup whose one loop, in slot 1, fills the device exactly."""
        folder = self.out / "full"
        folder.mkdir()
        frames = CAPACITY_FRAMES
        header = (b"RIFF" + struct.pack("<I", 36 + frames * FRAME_BYTES) + b"WAVEfmt "
                  + struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * FRAME_BYTES, FRAME_BYTES, 24)
                  + b"data" + struct.pack("<I", frames * FRAME_BYTES))
        with open(folder / "Loop 1.wav", "wb") as out:
            out.write(header)
            out.truncate(len(header) + frames * FRAME_BYTES)
        digest = subprocess.run(["sh", "-c", "tail -c +45 \"$0\" | sha256sum", str(folder / "Loop 1.wav")],
                                capture_output=True, text=True, check=True).stdout.split()[0]
        (folder / "backup.json").write_text(json.dumps({
            "format": 1, "date": "2026-12-18T16:00:00Z", "firmware": "1",
            "slots": [{"slot": 1, "name": "Loop 1", "file": "Loop 1.wav", "frames": frames, "tempo": 120,
                       "channel": 1, "sha256": digest}]}))
        return folder

    def test_export_verify_reads_every_written_loop_back(self):
        files = [write_wav(self.root / ("part%d.wav" % i), 0.2, frequency=110 * i) for i in (1, 2)]
        result = self.ok("export", *map(str, files), "--from", "5", "--verify")
        self.assertIn("Reading back 2 loops...", result.stderr)
        self.assertTrue(self.slots()[6]["occupied"])


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main()
