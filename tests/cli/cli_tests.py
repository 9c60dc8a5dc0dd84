"""zvk7210-cli run as a separate process against the persistent simulated device.

Usage: python3 cli_tests.py PATH-TO-zvk7210-cli [unittest arguments]
"""

import fcntl
import json
import os
import pty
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
        # umockdev's preload library comes before a sanitizer's runtime, which ASan must be told is fine.
        asan = self.env.get("ASAN_OPTIONS", "")
        self.env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        for command in (["list"], ["info", "--json"], ["import", "1"]):
            result = subprocess.run(["umockdev-run", "--", CLI, *command], env=self.env, capture_output=True,
                                    text=True, timeout=60)
            self.assertEqual(result.returncode, 3, command)
            self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        info = subprocess.run(["umockdev-run", "--", CLI, "info", "--json"], env=self.env, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(json.loads(info.stdout)["found"], False)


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


class Interrupt(CliTest):
    """Ctrl+C in the middle of a transfer.

    The program's standard error is a one-page pipe the test has filled, so the worker
    thread blocks on its first loop-by-loop line, right after the first loop. The test
    sends SIGINT while it is held there; the program's stop watcher passes the cancel to
    the device and then blocks too, on its "Stopping" line. Only then does the test empty
    the pipe: the cancel is sure to land mid-transfer, without any timing.
    """

    def wait_for_writers(self, process, count):
        while writers_blocked_on_stderr(process.pid) < count:
            self.assertIsNone(process.poll(), "ended before it could be interrupted")
            select.select([], [], [], 0.01)

    def interrupt_mid_transfer(self, *arguments):
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
        os.write(write_end, b"\n" * 4096)
        process = subprocess.Popen([CLI, *arguments, "-v", "--device", "simulated", "--state", str(self.state)],
                                   env=self.env, stdout=subprocess.PIPE, stderr=write_end, cwd=self.root)
        os.close(write_end)
        try:
            self.wait_for_writers(process, 1)
            process.send_signal(signal.SIGINT)
            self.wait_for_writers(process, 2)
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


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main()
