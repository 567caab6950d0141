#!/usr/bin/python3
"""Runs thermivexd for a long time against a simulated control unit that
misbehaves, and checks that the service never reports what the unit did not
do.

The unit drops and garbles answers throughout; every few minutes one of its
modules falls silent for a while; it is restarted twice with its SSPD module
and its heater swapped and new identifiers. Meanwhile the script uses the
service as a lab's scripts do: it sets the SSPD bias, switches relays off for
a while, runs recycles and reads the metrics.

At the end it checks that the service is still up and stops cleanly, that no
module took a write meant for another kind (the heater is never written to),
that every relay is in the state the service reports, and that every reading
the metrics showed is in the journal. It prints its figures and exits 1 if
any check failed.

Run it inside a network namespace of its own (scripts/netns-run.sh): the
simulator and the service listen on 127.0.0.1 only, but are not to meet the
host's network.
"""

import argparse
import datetime
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

TOKEN = "soak-" + "5f3a9c1e" * 4

# The crate of examples/full-crate.json, without the sweep and couplings
# that would only add noise, and the same crate with the SSPD module at 2
# and the heater at 4 swapped.
def crate(swapped):
    sspd, heater = (4, 2) if swapped else (2, 4)
    return {
        "modules": [
            {"kind": "tempm0", "address": 0, "cooldownSeconds": 0},
            {"kind": "tempm1", "address": 1, "cooldownSeconds": 0, "relays": 3},
            {"kind": "sspdm0", "address": sspd, "bias": 12.5},
            {"kind": "sspdm1", "address": 3, "bias": 15, "status": 1},
            {"kind": "heaterm0", "address": heater, "power": 0.5, "on": True},
            {"kind": "sisbiasm0", "address": 5, "bias": 2.1},
            {"kind": "sislinem0", "address": 6, "current": 1.5, "on": True},
        ]
    }


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.1)
    return False


class Failure(Exception):
    pass


class Simulator:
    """thermivex-sim with its control channel on standard input."""

    def __init__(self, program, port, work, drop, garbage):
        self.program = program
        self.port = port
        self.work = work
        self.drop = drop
        self.garbage = garbage
        self.process = None
        self.swapped = False
        self.runs = 0

    def start(self, swapped, seed):
        self.swapped = swapped
        self.runs += 1
        path = os.path.join(self.work, "crate-%d.json" % self.runs)
        with open(path, "w") as out:
            json.dump(crate(swapped), out)
        log = open(os.path.join(self.work, "simulator-%d.log" % self.runs), "w")
        self.process = subprocess.Popen(
            [self.program, "--crate", path, "--listen", "127.0.0.1", "--port", str(self.port),
             "--no-discovery", "--control", "--seed", str(seed),
             "--drop", str(self.drop), "--garbage", str(self.garbage)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True, bufsize=1)
        log.close()
        if not wait_for_port(self.port, 10):
            raise Failure("the simulator did not start (see simulator-%d.log)" % self.runs)

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], 5)
        if not ready:
            raise Failure("the simulator did not answer \"%s\"" % line)
        return self.process.stdout.readline().strip()

    def state(self, address):
        words = self.command("state %d" % address).split()
        if not words or words[0] != "ok":
            raise Failure("state %d: %s" % (address, " ".join(words)))
        state = {"type": words[1], "udid": words[3], "muted": words[-1] == "muted"}
        for key in ("writes", "relays", "status"):
            if key in words:
                state[key] = int(words[words.index(key) + 1])
        return state

    def stop(self):
        if not self.process:
            return
        self.process.stdin.close()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process = None

    @property
    def heater(self):
        return 2 if self.swapped else 4

    @property
    def sspd(self):
        return 4 if self.swapped else 2


class Service:
    def __init__(self, program, unit_port, work, interval_ms):
        self.port = free_port()
        self.journal = os.path.join(work, "journal")
        os.makedirs(self.journal, exist_ok=True)
        token = os.path.join(work, "token")
        with open(token, "w") as out:
            out.write(TOKEN + "\n")
        os.chmod(token, 0o600)
        config = os.path.join(work, "thermivexd.json")
        with open(config, "w") as out:
            json.dump({"unit": "127.0.0.1:%d" % unit_port, "listen": "127.0.0.1:%d" % self.port,
                       "tokenFile": token, "journalDir": self.journal,
                       "intervalMs": interval_ms, "lastAddress": 15}, out)
        self.log = open(os.path.join(work, "thermivexd.log"), "w")
        self.process = subprocess.Popen([program, "--config", config],
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                         method=method)
        request.add_header("Authorization", "Bearer " + TOKEN)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                text = answer.read().decode()
                return answer.status, (json.loads(text) if text.startswith(("{", "[")) else text)
        except urllib.error.HTTPError as error:
            text = error.read().decode()
            try:
                return error.code, json.loads(text)
            except ValueError:
                return error.code, text

    def alive(self):
        return self.process.poll() is None

    def rss_kib(self):
        try:
            with open("/proc/%d/status" % self.process.pid) as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
            raise Failure("thermivexd did not stop within 30 s of SIGTERM")
        finally:
            self.log.close()
        return code


LAST_READING = re.compile(
    r'^thermivex_last_reading_timestamp_seconds\{(?P<labels>[^}]*)\} (?P<value>\S+)$')
PENDING = re.compile(r'^thermivex_pending_writes\{(?P<labels>[^}]*)\} (?P<value>\S+)$')


def label(labels, name):
    found = re.search(r'%s="([^"]*)"' % name, labels)
    return found.group(1) if found else None


class Soak:
    def __init__(self, options):
        self.options = options
        self.random = random.Random(options.seed)
        # A folder of its own is removed when every check passed.
        self.own_work = not options.work
        self.work = options.work or tempfile.mkdtemp(prefix="thermivexd-soak-")
        os.makedirs(self.work, exist_ok=True)
        self.failures = []
        self.figures = {
            "bias writes": 0, "bias writes taken": 0, "bias writes refused": {},
            "switch-offs": 0, "switch-offs taken": 0, "recycles": 0, "recycles ended": {},
            "mutes": 0, "unit restarts": 0, "readings seen": 0,
        }
        self.readings = set()  # (address, milliseconds since the epoch)
        self.sspd = 2  # where the service last said the SSPD module M0 is
        self.muted = None  # (address, when to unmute)
        self.recycle_until = 0
        self.heater_writes = 0
        self.rss = []

    def note(self, text):
        if not self.options.quiet:
            print("%7.1f s  %s" % (time.monotonic() - self.started, text), flush=True)

    def fail(self, text):
        self.failures.append(text)
        print("FAILED: " + text, flush=True)

    def count(self, key, value):
        table = self.figures[key]
        table[value] = table.get(value, 0) + 1

    # What the service believes; refreshed after it refused a write.
    def locate_sspd(self):
        status, answer = self.service.request("GET", "/api/v1/modules")
        if status != 200:
            return
        for module in answer["modules"]:
            if module["kind"] == "sspdm0":
                self.sspd = module["address"]

    def write_bias(self):
        value = round(self.random.uniform(5, 20), 3)
        self.figures["bias writes"] += 1
        status, answer = self.service.request(
            "PUT", "/api/v1/modules/%d/properties/dataFloat0" % self.sspd, {"value": value})
        if status == 200:
            self.figures["bias writes taken"] += 1
            return
        self.count("bias writes refused", status)
        self.locate_sspd()

    def switch_off(self, recycle_due):
        # A recycle is refused while a relay's timing runs: the switch-offs
        # pause before one is due.
        now = time.monotonic()
        if now < self.recycle_until or now > recycle_due - self.options.off_for_ms / 1000 - 2:
            return
        relay = self.random.choice(["relay0", "relay1"])
        duration = self.random.randint(1000, self.options.off_for_ms)
        self.figures["switch-offs"] += 1
        status, _ = self.service.request("POST", "/api/v1/modules/1/relays/off-for",
                                         {"relays": [relay], "durationMs": duration})
        if status == 202:
            self.figures["switch-offs taken"] += 1

    def recycle(self):
        phase = self.options.recycle_phase_ms
        self.figures["recycles"] += 1
        status, answer = self.service.request(
            "POST", "/api/v1/modules/1/recycle",
            {"heatingMs": phase, "thermalizationMs": phase, "coolingMs": phase,
             "sspd": [{"address": self.sspd, "kind": "sspdm0"}]})
        if status == 202:
            self.recycle_until = time.monotonic() + 3 * phase / 1000 + 15
        else:
            self.count("recycles ended", "refused %d" % status)
            self.note("recycle refused: %s" % json.dumps(answer))
            if status in (404, 409):
                self.locate_sspd()

    def recycle_ended(self):
        status, answer = self.service.request("GET", "/api/v1/modules/1/recycle")
        if status != 200 or answer.get("running") or not answer.get("ended"):
            return False
        self.count("recycles ended", answer["ended"])
        return True

    def mute_one(self, now):
        if self.muted:
            return
        address = self.random.choice([0, 1, 3, self.sim.sspd, 5])
        seconds = self.random.uniform(5, self.options.mute_seconds)
        if self.sim.command("mute %d" % address) != "ok":
            self.fail("the simulator did not mute %d" % address)
        self.figures["mutes"] += 1
        self.muted = (address, now + seconds)
        self.note("module %d muted for %.0f s" % (address, seconds))

    def unmute(self):
        if self.muted:
            self.sim.command("unmute %d" % self.muted[0])
            self.muted = None

    def check_heater(self):
        writes = self.sim.state(self.sim.heater).get("writes", 0)
        if writes > self.heater_writes:
            self.fail("the heater at %d took %d writes (meant for another kind)"
                      % (self.sim.heater, writes - self.heater_writes))
        self.heater_writes = writes

    def restart_unit(self):
        self.check_heater()
        self.muted = None
        self.sim.stop()
        away = self.random.uniform(2, self.options.away_seconds)
        self.note("unit stopped for %.0f s; back with the SSPD module and the heater swapped"
                  % away)
        time.sleep(away)
        self.sim.start(not self.sim.swapped, self.random.randrange(1 << 31))
        self.heater_writes = 0
        self.figures["unit restarts"] += 1

    def scrape(self):
        status, text = self.service.request("GET", "/metrics")
        if status != 200:
            self.fail("/metrics answered %d" % status)
            return
        for line in text.splitlines():
            match = LAST_READING.match(line)
            if match and float(match.group("value")) > 0:
                address = int(label(match.group("labels"), "address"))
                self.readings.add((address, round(float(match.group("value")) * 1000)))

    def pending(self):
        """The modules with writes pending, as the metrics tell."""
        status, text = self.service.request("GET", "/metrics")
        lines = []
        for line in text.splitlines() if status == 200 else []:
            match = PENDING.match(line)
            if match and float(match.group("value")) != 0:
                lines.append(line)
        return lines

    def run(self):
        options = self.options
        self.started = time.monotonic()
        unit_port = free_port()
        self.sim = Simulator(options.simulator, unit_port, self.work, options.drop,
                             options.garbage)
        self.sim.start(False, self.random.randrange(1 << 31))
        self.service = Service(options.service, unit_port, self.work, options.interval_ms)
        try:
            self.soak()
            self.finish()
        except Failure as failure:
            self.fail(str(failure))
        finally:
            if self.service.alive():
                self.service.process.kill()
            self.sim.stop()
        return self.report()

    def soak(self):
        options = self.options
        deadline = self.started + options.minutes * 60
        if not wait_for_port(self.service.port, 15):
            raise Failure("thermivexd did not start (see thermivexd.log)")
        for _ in range(100):
            status, answer = self.service.request("GET", "/api/v1/modules")
            if status == 200 and len(answer["modules"]) == 7:
                break
            time.sleep(0.2)
        else:
            raise Failure("thermivexd did not find the seven modules")

        length = deadline - self.started
        restarts = [self.started + length / 3, self.started + 2 * length / 3]
        due = {"bias": 0, "switch": 5, "recycle": options.recycle_every / 2,
               "mute": options.mute_every / 2, "scrape": 0, "heater": 10, "rss": 0}
        due = {key: self.started + value for key, value in due.items()}
        recycling = False
        while time.monotonic() < deadline:
            now = time.monotonic()
            if not self.service.alive():
                raise Failure("thermivexd died (exit %s)" % self.service.process.returncode)
            if restarts and now >= restarts[0]:
                restarts.pop(0)
                self.restart_unit()
                continue
            if self.muted and now >= self.muted[1]:
                self.unmute()
            if now >= due["scrape"]:
                self.scrape()
                due["scrape"] = now + 2
            if now >= due["bias"]:
                self.write_bias()
                due["bias"] = now + options.bias_every
            if now >= due["switch"]:
                self.switch_off(due["recycle"])
                due["switch"] = now + options.switch_every
            if now >= due["recycle"] and not recycling:
                self.recycle()
                recycling = now < self.recycle_until
                due["recycle"] = now + options.recycle_every
            if recycling and self.recycle_ended():
                recycling = False
            if now >= due["mute"]:
                self.mute_one(now)
                due["mute"] = now + options.mute_every
            if now >= due["heater"]:
                self.check_heater()
                due["heater"] = now + 10
            if now >= due["rss"]:
                self.rss.append(self.service.rss_kib())
                due["rss"] = now + 60
            time.sleep(0.2)

    def finish(self):
        self.unmute()
        self.note("soak over; waiting for every switch to be taken")
        deadline = time.monotonic() + self.options.off_for_ms / 1000 + 3 * self.options.recycle_phase_ms / 1000 + 60
        while time.monotonic() < deadline:
            status, recycle = self.service.request("GET", "/api/v1/modules/1/recycle")
            running = status == 200 and recycle.get("running")
            if status == 200 and not running and not recycle.get("undone"):
                break
            if status == 404:
                break
            time.sleep(0.5)
        if status == 200 and recycle.get("running"):
            self.fail("the last recycle still runs: %s" % json.dumps(recycle))
        agree = False
        while time.monotonic() < deadline:
            self.scrape()
            status, answer = self.service.request("GET", "/api/v1/modules/1/relays")
            if status == 200 and not self.pending() and not any(
                    relay.get("pending") or relay.get("backOnInMs") for relay in answer["relays"]):
                agree = self.relays_agree(answer["relays"])
                if agree:
                    break
            time.sleep(1)
        if not agree:
            status, answer = self.service.request("GET", "/api/v1/modules/1/relays")
            self.fail("the relays the service reports (%s; pending: %s; recycle: %s) are not "
                      "those of the unit (%s)"
                      % (json.dumps(answer), self.pending(),
                         json.dumps(self.service.request("GET", "/api/v1/modules/1/recycle")[1]),
                         self.sim.state(1)))
        self.check_heater()
        self.rss.append(self.service.rss_kib())
        code = self.service.stop()
        if code != 0:
            self.fail("thermivexd ended with %s on SIGTERM" % code)
        self.check_journal()

    def relays_agree(self, relays):
        byte = self.sim.state(1)["relays"]
        for relay in relays:
            index = int(relay["relay"][-1]) if isinstance(relay["relay"], str) else relay["relay"]
            energised = relay["on"] == (relay.get("activeLevel", "high") == "high")
            if energised != bool(byte & (1 << index)):
                return False
        self.figures["relays at the end"] = "%s (unit's byte %d)" % (
            ", ".join("%s %s" % (relay["relay"], "on" if relay["on"] else "off")
                      for relay in relays), byte)
        return True

    def check_journal(self):
        journalled = set()
        lines = 0
        for name in os.listdir(self.service.journal):
            if not name.endswith(".tsv"):
                continue
            address = None
            with open(os.path.join(self.service.journal, name)) as journal:
                for line in journal:
                    cells = line.rstrip("\n").split("\t")
                    if cells[0] == "Bus address":
                        address = int(cells[1])
                        continue
                    try:
                        moment = datetime.datetime.fromisoformat(cells[0])
                    except ValueError:
                        continue
                    lines += 1
                    journalled.add((address, round(moment.timestamp() * 1000)))
        missing = self.readings - journalled
        self.figures["readings seen"] = len(self.readings)
        self.figures["journal lines"] = lines
        if missing:
            self.fail("%d of %d readings the metrics showed are not in the journal, e.g. %s"
                      % (len(missing), len(self.readings), sorted(missing)[:3]))

    def report(self):
        self.figures["minutes"] = round((time.monotonic() - self.started) / 60, 1)
        if self.rss:
            self.figures["service memory (MiB): first, last, most"] = "%.1f, %.1f, %.1f" % (
                self.rss[0] / 1024, self.rss[-1] / 1024, max(self.rss) / 1024)
        for key, value in self.figures.items():
            print("%s: %s" % (key, value))
        if self.failures:
            print("work folder: %s" % self.work)
            print("%d checks failed" % len(self.failures))
            return 1
        if self.own_work:
            shutil.rmtree(self.work, ignore_errors=True)
        else:
            print("work folder: %s" % self.work)
        print("every check passed")
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--simulator", required=True, help="the thermivex-sim program")
    parser.add_argument("--service", required=True, help="the thermivexd program")
    parser.add_argument("--minutes", type=float, default=60, help="length of the soak")
    parser.add_argument("--work", help="folder for the logs and the journal (default: new)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the script's choices")
    parser.add_argument("--drop", type=float, default=0.02, help="share of answers dropped")
    parser.add_argument("--garbage", type=float, default=0.01,
                        help="share of answers garbled")
    parser.add_argument("--interval-ms", type=int, default=500, help="the service's poll")
    parser.add_argument("--mute-every", type=float, default=180,
                        help="seconds between two modules falling silent")
    parser.add_argument("--mute-seconds", type=float, default=40,
                        help="longest silence of a module")
    parser.add_argument("--away-seconds", type=float, default=25,
                        help="longest time the unit is away on a restart")
    parser.add_argument("--bias-every", type=float, default=4)
    parser.add_argument("--switch-every", type=float, default=25)
    parser.add_argument("--off-for-ms", type=int, default=8000,
                        help="longest switch-off of a relay")
    parser.add_argument("--recycle-every", type=float, default=300)
    parser.add_argument("--recycle-phase-ms", type=int, default=4000)
    parser.add_argument("--quiet", action="store_true")
    return Soak(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
