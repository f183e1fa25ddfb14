#!/usr/bin/env python3
"""The release, end to end: scripts/release VERSION as a maintainer runs it, its artifacts, its
signatures (made here: a throwaway code-signing certificate with its key as an encrypted PEM file,
as a PFX, and in a SoftHSM token reached through PKCS#11, and an RFC 3161 time-stamp server on
loopback), scripts/symbolize against the release's debug files, and the MSI under Wine's msiexec:
install, a browser-style launch, a repair, an upgrade while a host runs, and removal.

    tests/release/release_test.py --tools-dir=BUILD/<windows|windows64>/tests
                                  [--wine-arch=win32|win64] [--gtest_filter=PATTERN]

--wine-arch=win32 (the default) runs Wine's tools in a 32-bit prefix; win64 in a 64-bit one
(the wine64 loader and wineserver64), where the 32-bit package installs as on 64-bit Windows:
Program Files (x86) and the 32-bit registry view. --tools-dir names the test tools of the Windows
build of that mode (verify_trust.exe), and its folder's parent holds that build's
corvadesk-host.exe: where this machine runs no 32-bit code, the product executable cannot start,
and a launch found through the installed registration starts that build instead, saying so. The
tests that only read the 32-bit executable run on every machine.

Prints its results the way GoogleTest does, so that scripts/test counts them. Builds in the
release's build folders (CORVADESK_BUILD_TAG applies); writes nothing outside them and its own
temporary folder, the Wine prefix and the token inside it included.
"""
import fnmatch
import hashlib
import http.server
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_ID = "com.kelvra.corvadesk"
EXTENSION_ID = "pjhcnaoblgemdkfipbachnolgjedmkfa"
UPDATE_URL = "https://clients2.google.com/service/update2/crx"
STORAGE_HOST = "storage.googleapis.com"
HOST_KEY = "HKLM\\SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\" + HOST_ID
EXTENSION_KEY = "HKLM\\Software\\Google\\Chrome\\Extensions\\" + EXTENSION_ID
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
SOFTHSM_MODULE = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"
# The secrets of the signing material: no command line and no output may hold them.
PASSPHRASE = "pass-7f3e9c21-phrase"
PIN = "pin-4b8d2a"
# Settings that a build folder may hold from an earlier configuration, and the environment
# variables that a build would take flags from: none may reach a release.
ATTACKER_SETTINGS = ["-DCORVADESK_STORAGE_HOST=storage.attacker.invalid",
                     "-DCORVADESK_EXTENSION_UPDATE_URL=https://updates.attacker.invalid/crx"]
ATTACKER_ENV = {"CXXFLAGS": "-DATTACKER_FLAG=1", "LDFLAGS": "-Wl,--defsym,attacker=0",
                "CPLUS_INCLUDE_PATH": "/nonexistent/attacker"}
# The signed releases of 1.2.3, one for each kind of key.
KEY_KINDS = ("pem", "pkcs11", "pfx")
# "Did not hang" bound for one command; no test depends on speed.
LONG = 900


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s: expected %r, got %r" % (what, expected, actual))


def run(command, env=None, input=None, timeout=LONG, cwd=ROOT, pass_fds=()):
    """Runs a command to its end. Its output goes through files, not pipes: services that Wine
    starts on demand inherit the standard handles of the process that needed them and keep them
    open until the prefix's server ends, so a pipe would not end with the command."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        stdin = subprocess.PIPE if input is not None else subprocess.DEVNULL
        process = subprocess.Popen(command, cwd=cwd, env=env, stdin=stdin, stdout=out, stderr=err,
                                   pass_fds=pass_fds)
        try:
            if input is not None:
                process.stdin.write(input)
                process.stdin.close()
            process.wait(timeout=timeout)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(command, process.returncode, out.read(), err.read())


def build_folder(preset):
    tag = os.environ.get("CORVADESK_BUILD_TAG", "")
    return os.path.join(ROOT, "build", (tag + "-" if tag else "") + preset)


def runs_32_bit_code():
    """Whether a 32-bit program starts on this machine: Wine's 32-bit loader is one."""
    try:
        return subprocess.run(["/usr/lib/wine/wine", "--version"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60).returncode == 0
    except OSError:
        return False


class Context:
    """What the tests share: the temporary folder, the releases built once, the signing
    material, the Wine prefix."""

    def __init__(self, tools_dir, wine_arch):
        self.tools_dir = tools_dir
        self.wine_arch = wine_arch
        self.runs_32_bit = runs_32_bit_code()
        self.tmp = tempfile.mkdtemp(prefix="corvadesk-release-test-")
        self.releases = {}
        self.tsa = None
        self.prefix = None
        # Every command line of openssl and osslsigncode that scripts/release runs.
        self.shims = os.path.join(self.tmp, "shims")
        self.command_lines = os.path.join(self.tmp, "command-lines")
        os.makedirs(self.shims)
        for tool in ("openssl", "osslsigncode"):
            path = os.path.join(self.shims, tool)
            with open(path, "w") as f:
                f.write('#!/bin/sh\nprintf "%%s " "$0" "$@" >>"%s"\necho >>"%s"\nexec /usr/bin/%s "$@"\n'
                        % (self.command_lines, self.command_lines, tool))
            os.chmod(path, 0o755)

    def env(self, **extra):
        env = dict(os.environ)
        for name in list(env):
            if name.startswith("CORVADESK_SIGN_") or name in (
                    "CORVADESK_TIMESTAMP_URL", "CORVADESK_TIMESTAMP_CA", "CORVADESK_BUGSNAG_API_KEY",
                    "CORVADESK_DIST_DIR"):
                env.pop(name)
        env["PATH"] = self.shims + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        env["SOFTHSM2_CONF"] = os.path.join(self.tmp, "softhsm2.conf")
        env.update(extra)
        return env

    # Signing material, made once: a self-signed code-signing certificate whose key is kept as
    # an encrypted PEM file and in a PFX, a second one whose key lives only in a SoftHSM token,
    # and a time-stamp authority of its own.
    def signing(self):
        folder = os.path.join(self.tmp, "pki")
        if os.path.isdir(folder):
            return folder
        os.makedirs(folder)
        for name, usage in (("signer", "codeSigning"), ("token", "codeSigning"),
                            ("tsa", "critical,timeStamping")):
            result = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                          "-keyout", os.path.join(folder, name + ".key"),
                          "-out", os.path.join(folder, name + ".crt"),
                          "-subj", "/O=Corvadesk tests/CN=Corvadesk test " + name,
                          "-addext", "extendedKeyUsage=" + usage,
                          "-addext", "keyUsage=critical,digitalSignature"])
            check(result.returncode == 0, result.stderr.decode())
        for name, text in (("pass", PASSPHRASE), ("pass-out", PASSPHRASE), ("pin", PIN),
                           ("wrong-pass", "not-the-passphrase"), ("wrong-pin", "000000")):
            with open(os.path.join(folder, name), "w") as f:
                f.write(text + "\n")
        for command in (
                ["openssl", "pkey", "-in", folder + "/signer.key", "-aes256",
                 "-passout", "file:" + folder + "/pass", "-out", folder + "/signer-encrypted.key"],
                ["openssl", "pkcs12", "-export", "-in", folder + "/signer.crt",
                 "-inkey", folder + "/signer.key", "-passout", "file:" + folder + "/pass",
                 "-out", folder + "/signer.pfx"],
                ["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", folder + "/token.key",
                 "-out", folder + "/token.p8"]):
            result = run(command)
            check(result.returncode == 0, "%s: %s" % (command, result.stderr.decode()))
        # The token: its key imported, then the key's files removed, so that only the token can
        # sign with it.
        tokens = os.path.join(self.tmp, "tokens")
        os.makedirs(tokens)
        with open(os.path.join(self.tmp, "softhsm2.conf"), "w") as f:
            f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n" % tokens)
        env = self.env()
        for command in (["softhsm2-util", "--init-token", "--free", "--label", "corvadesk",
                         "--so-pin", "12345678", "--pin", PIN],
                        ["softhsm2-util", "--import", folder + "/token.p8", "--token", "corvadesk",
                         "--label", "corvadesk-signer", "--id", "01", "--pin", PIN]):
            result = run(command, env=env)
            check(result.returncode == 0, "%s: %s" % (command[1], result.stderr.decode()))
        os.remove(folder + "/token.key")
        os.remove(folder + "/token.p8")
        with open(os.path.join(folder, "serial"), "w") as f:
            f.write("01\n")
        with open(os.path.join(folder, "tsa.cnf"), "w") as f:
            f.write("[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
                    "serial = %s/serial\ncrypto_device = builtin\n"
                    "signer_cert = %s/tsa.crt\nsigner_key = %s/tsa.key\nsigner_digest = sha256\n"
                    "default_policy = 1.3.6.1.4.1.99999.1\ndigests = sha1, sha256, sha384, sha512\n"
                    "accuracy = secs:1\nordering = no\ntsa_name = no\ness_cert_id_chain = no\n"
                    "ess_cert_id_alg = sha256\n" % (folder, folder, folder))
        return folder

    def timestamp_server(self):
        if self.tsa is None:
            self.tsa = TimestampServer(self.signing())
        return self.tsa

    def signing_env(self, kind):
        """The signing inputs of one kind of key: an encrypted PEM key (its passphrase from a
        file), a PFX with its passphrase file (no time stamp), a key in the token (its PIN in a
        file)."""
        pki = self.signing()
        tsa = dict(CORVADESK_TIMESTAMP_URL=self.timestamp_server().url,
                   CORVADESK_TIMESTAMP_CA=pki + "/tsa.crt")
        if kind == "pem":
            return dict(tsa, CORVADESK_SIGN_CERT=pki + "/signer.crt",
                        CORVADESK_SIGN_KEY=pki + "/signer-encrypted.key",
                        CORVADESK_SIGN_PASS_FILE=pki + "/pass", CORVADESK_SIGN_CA=pki + "/signer.crt")
        if kind == "pfx":
            return dict(CORVADESK_SIGN_PFX=pki + "/signer.pfx", CORVADESK_SIGN_PASS_FILE=pki + "/pass",
                        CORVADESK_SIGN_CA=pki + "/signer.crt")
        return dict(tsa, CORVADESK_SIGN_CERT=pki + "/token.crt",
                    CORVADESK_SIGN_KEY="pkcs11:token=corvadesk;object=corvadesk-signer;type=private",
                    CORVADESK_SIGN_PKCS11_MODULE=SOFTHSM_MODULE, CORVADESK_SIGN_PIN_FILE=pki + "/pin",
                    CORVADESK_SIGN_CA=pki + "/token.crt")

    def poison_build_folders(self):
        """Leaves an attacker's settings in the build folders that a release could reuse."""
        for folder in (build_folder("windows-release"), build_folder("release")):
            result = run(["cmake", "--preset", "windows-release", "-B", folder] + ATTACKER_SETTINGS)
            check(result.returncode == 0, "cannot configure %s: %s" % (folder, result.stdout.decode()[-2000:]))

    def release(self, version, kind=None):
        """Runs scripts/release VERSION once into a folder of its own, signed with the kind of key
        given (none: unsigned); returns the folder and the script's output. The unsigned release
        is made from build folders that hold an attacker's settings, with an environment that
        holds compiler flags."""
        key = (version, kind)
        if key in self.releases:
            if isinstance(self.releases[key], Failure):
                raise self.releases[key]
            return self.releases[key]
        out = os.path.join(self.tmp, "dist-%s-%s" % (version, kind or "unsigned"))
        extra = {"CORVADESK_DIST_DIR": out}
        pass_fds = ()
        if kind is None:
            self.poison_build_folders()
            extra.update(ATTACKER_ENV)
        else:
            extra.update(self.signing_env(kind))
        if kind == "pem":
            # The passphrase through a descriptor, which can be read once only.
            read_end, write_end = os.pipe()
            os.write(write_end, (PASSPHRASE + "\n").encode())
            os.close(write_end)
            extra["CORVADESK_SIGN_PASS_FILE"] = "/dev/fd/%d" % read_end
            pass_fds = (read_end,)
        try:
            result = run([os.path.join(ROOT, "scripts", "release"), version], env=self.env(**extra),
                         pass_fds=pass_fds)
        finally:
            for fd in pass_fds:
                os.close(fd)
            if kind is None:
                # The preset's folder is the repository's again, for whoever builds in it next
                # (the release's own folder is emptied by every release).
                run(["cmake", "--preset", "windows-release", "-B", build_folder("windows-release"),
                     "--fresh"])
        output = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
        if result.returncode != 0:
            self.releases[key] = Failure("scripts/release %s (%s) failed:\n%s" % (version, kind, output))
            raise self.releases[key]
        self.releases[key] = (out, output)
        return self.releases[key]

    # Wine: the loader and server of the mode.
    def wine_command(self):
        return ["/usr/lib/wine/wine64"] if self.wine_arch == "win64" else ["wine"]

    def wine(self):
        if self.prefix is None:
            self.prefix = os.path.join(self.tmp, "wine")
            home = os.path.join(self.tmp, "wine-home")
            os.makedirs(home)
            env = self.wine_env()
            env["HOME"] = home
            script = os.path.join(ROOT, "scripts", "wine-prefix")
            if self.wine_arch == "win64" and "CORVADESK_WINE_ARCH" not in open(script).read():
                # A scripts/wine-prefix that knows no 64-bit mode: the same steps with the 64-bit
                # loader and server.
                for command in (self.wine_command() + ["wineboot", "-i"],
                                [env["WINESERVER"], "-w"], [env["WINESERVER"], "-p", "600"]):
                    result = run(command, env=env)
                    check(result.returncode == 0, "%s: %s" % (command, result.stderr.decode()))
            else:
                result = run([script, "600"], env=env)
                check(result.returncode == 0, result.stderr.decode())
            equal(os.path.isdir(os.path.join(self.prefix, "drive_c", "windows", "syswow64")),
                  self.wine_arch == "win64", "a 64-bit prefix")
        return self.wine_env()

    def wine_env(self):
        env = self.env(WINEPREFIX=self.prefix or "", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=", CORVADESK_WINE_ARCH=self.wine_arch)
        if self.wine_arch == "win64":
            env.update(WINELOADER="/usr/lib/wine/wine64", WINESERVER="/usr/lib/wine/wineserver64",
                       WINEARCH="win64")
        else:
            # Named, not left to Wine: where wine64 is installed too, its server makes a new
            # prefix a 64-bit one.
            env["WINEARCH"] = "win32"
        return env

    def close(self):
        if self.tsa is not None:
            self.tsa.stop()
        if self.prefix is not None:
            env = self.wine_env()
            run([env.get("WINESERVER", "wineserver"), "-k"], env=env, timeout=60)
        shutil.rmtree(self.tmp, ignore_errors=True)


class TimestampServer:
    """An RFC 3161 time-stamp authority on loopback: each POST is answered by openssl ts. It
    serves until stopped, and stops by itself after ten minutes."""

    def __init__(self, pki):
        self.requests = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                query = self.rfile.read(length)
                with tempfile.TemporaryDirectory() as d:
                    with open(d + "/query.tsq", "wb") as f:
                        f.write(query)
                    answer = subprocess.run(
                        ["openssl", "ts", "-reply", "-config", pki + "/tsa.cnf",
                         "-queryfile", d + "/query.tsq", "-out", d + "/reply.tsr"],
                        capture_output=True)
                    body = open(d + "/reply.tsr", "rb").read() if answer.returncode == 0 else b""
                outer.requests += 1
                self.send_response(200 if body else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.timer = threading.Timer(600, self.server.shutdown)
        self.timer.daemon = True
        self.timer.start()

    def stop(self):
        self.timer.cancel()
        self.server.shutdown()


# --- Reading the artifacts ------------------------------------------------------------------


def objdump(path, option="-p"):
    return run(["i686-w64-mingw32-objdump", option, path]).stdout.decode()


def build_id(path):
    found = re.search(r"\(format RSDS signature ([0-9a-f]+) age", objdump(path))
    return found.group(1) if found else None


def version_strings(path):
    """The StringFileInfo values of the version resource."""
    raw = run(["wrestool", "-x", "--raw", "--type=16", path]).stdout
    text = raw.decode("utf-16-le", errors="replace")
    values = {}
    for name in ("CompanyName", "ProductName", "FileDescription", "FileVersion", "ProductVersion",
                 "OriginalFilename", "InternalName", "LegalCopyright"):
        found = re.search(name + "\0+([^\0]+)\0", text)
        values[name] = found.group(1) if found else None
    return values, raw


def manifest_resource(path):
    return run(["wrestool", "-x", "--raw", "--type=24", path]).stdout.decode()


def debug_link(path):
    """The debug file name and checksum that the executable's .gnu_debuglink section holds."""
    dump = run(["i686-w64-mingw32-objcopy", "--dump-section", ".gnu_debuglink=/dev/stdout", path,
                os.devnull]).stdout
    name, _, rest = dump.partition(b"\0")
    crc = struct.unpack("<I", dump[-4:])[0] if len(dump) >= 4 else None
    return name.decode(), crc


def expected_manifest(path_text):
    return ('{\n  "name": "%s",\n  "description": "Chrome native client",\n  "path": "%s",\n'
            '  "type": "stdio",\n  "allowed_origins": ["chrome-extension://%s/"]\n}'
            % (HOST_ID, path_text, EXTENSION_ID))


def frame(text):
    data = text.encode()
    return struct.pack("<I", len(data)) + data


def frames(data):
    out = []
    while len(data) >= 4:
        (n,) = struct.unpack("<I", data[:4])
        out.append(data[4:4 + n].decode(errors="replace"))
        data = data[4 + n:]
    return out


def pe_authenticode_digest(path):
    """The SHA-256 Authenticode digest of a PE file, computed here: the file without its checksum
    field, its certificate table entry and the certificates, padded to 8 bytes."""
    data = open(path, "rb").read()
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    checksum = optional + 64
    pe32_plus = struct.unpack_from("<H", data, optional)[0] == 0x20B
    certificates = optional + (112 if pe32_plus else 96) + 4 * 8
    end = struct.unpack_from("<I", data, certificates)[0] or len(data)
    digest = hashlib.sha256(data[:checksum] + data[checksum + 4:certificates] +
                            data[certificates + 8:end])
    if end % 8:
        digest.update(b"\0" * (8 - end % 8))
    return digest.hexdigest()


# The DER of SpcIndirectDataContent's OID, and of a SHA-256 AlgorithmIdentifier followed by a
# 32-byte OCTET STRING: the digest that an Authenticode signature signs.
SPC_INDIRECT_DATA = bytes.fromhex("060a2b060104018237020104")
SHA256_DIGEST = bytes.fromhex("300d06096086480165030402010500" "0420")


def signed_digest(path):
    """The Authenticode digest inside a file's signature, or None when it has none."""
    der = os.path.join(os.path.dirname(path), os.path.basename(path) + ".signature")
    result = run(["osslsigncode", "extract-signature", "-in", path, "-out", der])
    if result.returncode != 0 or not os.path.exists(der):
        return None
    data = open(der, "rb").read()
    os.remove(der)
    at = data.find(SHA256_DIGEST, data.find(SPC_INDIRECT_DATA))
    check(data.find(SPC_INDIRECT_DATA) >= 0 and at >= 0, "no SpcIndirectDataContent in " + path)
    return data[at + len(SHA256_DIGEST):at + len(SHA256_DIGEST) + 32].hex()


def msi_table(path, table):
    """A table of a package as a list of {column: value}."""
    # In a folder of its own: msiinfo writes a table's binary streams into the folder it runs in.
    with tempfile.TemporaryDirectory() as folder:
        lines = run(["msiinfo", "export", path, table], cwd=folder).stdout.decode()
    lines = lines.replace("\r", "").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def build_info_line(info, name):
    found = re.search(r"^%s: SHA-256 ([0-9a-f]{64}), Authenticode digest ([0-9a-f]{64})$"
                      % re.escape(name), info, re.M)
    check(found, "BUILD-INFO.txt has no digests of %s: %s" % (name, info))
    return found.group(1), found.group(2)


# --- The tests -------------------------------------------------------------------------------

TESTS = []


def test(function):
    TESTS.append(function)
    return function


@test
def VersionNotOfTheFormNNNIsRefusedBeforeAnyBuild(ctx):
    # The first two numbers are the package's ProductVersion bytes (at most 255), the third 16
    # bits of the version resource.
    for bad in ["1.2", "1.2.3.4", "v1.2.3", "1.2.3-rc1", "01.2.3", "1..3", "70000.0.0", " 1.2.3",
                "1.2.x", "", "256.0.0", "1.256.0", "1.300.0", "1.2.65536"]:
        out = os.path.join(ctx.tmp, "refused")
        result = run([os.path.join(ROOT, "scripts", "release"), bad],
                     env=ctx.env(CORVADESK_DIST_DIR=out), timeout=60)
        equal(result.returncode, 1, "status for %r" % bad)
        check(b"is not of the form N.N.N (the first two numbers from 0 to 255" in result.stderr,
              "reason for %r: %r" % (bad, result.stderr))
        check(not os.path.exists(out), "%r wrote %s" % (bad, out))
    result = run([os.path.join(ROOT, "scripts", "release"), "1.2.3", "4.5.6"], env=ctx.env(),
                 timeout=60)
    equal(result.returncode, 1, "status for two versions")


@test
def UnsignedReleaseWritesEveryArtifactAndSaysItIsUnsigned(ctx):
    out, output = ctx.release("1.2.2")
    files = sorted(os.listdir(out))
    equal(files, sorted(["corvadesk-host.exe", "corvadesk-host.exe.debug",
                         "corvadesk-host-1.2.2.msi", "SHA256SUMS", "THIRD-PARTY-NOTICES.txt",
                         "BUILD-INFO.txt"]), "files")
    check("This release is unsigned" in output, output)
    # Every other file is in SHA256SUMS, and each sum is right.
    sums = open(os.path.join(out, "SHA256SUMS")).read().splitlines()
    equal(sorted(line.split("  ", 1)[1] for line in sums),
          sorted(f for f in files if f != "SHA256SUMS"), "files in SHA256SUMS")
    result = run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=out)
    equal(result.returncode, 0, "sha256sum --check: " + result.stdout.decode())
    # The commit and the state of the tree.
    info = open(os.path.join(out, "BUILD-INFO.txt")).read()
    head = run(["git", "rev-parse", "HEAD"]).stdout.decode().strip()
    check("commit:    %s\n" % head in info, info)
    clean = run(["git", "status", "--porcelain"]).stdout.strip() == b""
    check(("tree:      clean\n" in info) == clean, info)
    check("signed:    no\n" in info, info)
    check("build id:  %s\n" % build_id(os.path.join(out, "corvadesk-host.exe")) in info, info)
    # The digests: the executable's Authenticode digest is the one a signature would hold,
    # computed here, and printed as the signed release prints it.
    exe = os.path.join(out, "corvadesk-host.exe")
    sha, digest = build_info_line(info, "corvadesk-host.exe")
    equal(sha, hashlib.sha256(open(exe, "rb").read()).hexdigest(), "SHA-256 of the executable")
    equal(digest, pe_authenticode_digest(exe), "Authenticode digest of the unsigned executable")
    check("Authenticode digest: " + digest in output, output)
    msi = os.path.join(out, "corvadesk-host-1.2.2.msi")
    sha, digest = build_info_line(info, "corvadesk-host-1.2.2.msi")
    equal(sha, hashlib.sha256(open(msi, "rb").read()).hexdigest(), "SHA-256 of the package")
    check(digest != sha, "the package's Authenticode digest is its file digest")


@test
def NoticesCoverExactlyWhatIsLinkedEachWithItsLicenceText(ctx):
    out, _ = ctx.release("1.2.2")
    notices = open(os.path.join(out, "THIRD-PARTY-NOTICES.txt")).read()
    equal(notices, open(os.path.join(ROOT, "packaging", "THIRD-PARTY-NOTICES.txt")).read(),
          "THIRD-PARTY-NOTICES.txt against packaging/")
    # The archives that the link took members from, as BUILD-INFO lists them: beside the
    # program's own and the system DLLs' import libraries, exactly the ones the notices cover.
    info = open(os.path.join(out, "BUILD-INFO.txt")).read()
    found = re.search(r"^Archives linked in: (.*)$", info, re.M)
    check(found, "BUILD-INFO.txt lists no archives: " + info)
    third_party = {a for a in found.group(1).split()
                   if not re.fullmatch(r"libcorvadesk_\w+\.a|lib\w+_delay\.a|lib(kernel32|advapi32|ws2_32)\.a", a)}
    equal(third_party, {"libstdc++.a", "libgcc.a", "libgcc_eh.a", "libmingw32.a", "libmingwex.a",
                        "libmsvcrt.a", "libpthread.a"}, "third-party archives linked in")
    # What the executable holds of each: the program's own symbols name them.
    symbols = run(["i686-w64-mingw32-nm", "-C", os.path.join(out, "corvadesk-host.exe.debug")]).stdout.decode()
    for linked, pattern in (("nlohmann/json", r" nlohmann::"), ("winpthreads", r" [Tt] _*pthread_\w+$"),
                            ("libstdc++", r" std::__throw_"), ("libgcc", r" T _?_Unwind_RaiseException$"),
                            ("MinGW-w64 runtime", r" _?__mingw_pformat$")):
        check(re.search(pattern, symbols, re.M), "no %s in the executable (%s)" % (linked, pattern))
    # Each part with its copyright and its licence's own text, no path that only a Debian
    # machine has, and nothing that is not linked in.
    for text in ["nlohmann/json", "Copyright (c) 2013-2022 Niels Lohmann",
                 "Permission is hereby granted, free of charge",
                 "MinGW-w64 runtime", "Zope Public License (ZPL) Version 2.1",
                 "Lucent Technologies", "placed in the Public\nDomain",
                 "MinGW-w64 winpthreads", "Copyright (c) 2011-2016 the mingw-w64 project",
                 "libstdc++", "libgcc", "GCC RUNTIME LIBRARY EXCEPTION\n\nVersion 3.1, 31 March 2009",
                 "GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007",
                 "END OF TERMS AND CONDITIONS"]:
        check(text in notices, "THIRD-PARTY-NOTICES.txt lacks %r" % text)
    for text in ["/usr/share/", "GNU Free Documentation License", "Lesser General Public",
                 "libgfortran", "libquadmath", "Files: "]:
        check(text not in notices, "THIRD-PARTY-NOTICES.txt holds %r" % text)


@test
def SettingsLeftInABuildFolderOrTheEnvironmentDoNotReachARelease(ctx):
    # The unsigned release is made after an attacker's settings were left in both build folders
    # and with compiler flags in the environment (Context.release).
    out, _ = ctx.release("1.2.2")
    exe = open(os.path.join(out, "corvadesk-host.exe"), "rb").read()
    check(b"attacker" not in exe, "the executable holds the attacker's settings")
    check(STORAGE_HOST.encode() in exe, "the executable lacks the storage host " + STORAGE_HOST)
    registry = msi_table(os.path.join(out, "corvadesk-host-1.2.2.msi"), "Registry")
    equal(sorted(r["Value"] for r in registry if r["Name"] == "update_url"), [UPDATE_URL],
          "the package's update_url")
    # BUILD-INFO lists every setting, and they are the repository's.
    info = open(os.path.join(out, "BUILD-INFO.txt")).read()
    for setting in ("CORVADESK_STORAGE_HOST:STRING=" + STORAGE_HOST,
                    "CORVADESK_EXTENSION_UPDATE_URL:STRING=" + UPDATE_URL,
                    "CORVADESK_VERSION:STRING=1.2.2", "CORVADESK_ENV:STRING=prod",
                    "CORVADESK_HTTP_STALL_TIMEOUT_MS:STRING=60000", "CORVADESK_RELEASE:BOOL=ON",
                    "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo", "CMAKE_CXX_FLAGS:STRING=\n",
                    "CMAKE_EXE_LINKER_FLAGS:STRING=\n",
                    "CORVADESK_BUGSNAG_API_KEY: empty (this build does not report)"):
        check("  " + setting in info, "BUILD-INFO.txt lacks %r:\n%s" % (setting, info))
    check("attacker" not in info, "BUILD-INFO.txt names the attacker's settings")
    # The build check configures its folder afresh too.
    result = run([os.path.join(ROOT, "scripts", "release")], env=ctx.env())
    equal(result.returncode, 0, "the build check: " + result.stderr.decode())
    cache = open(os.path.join(build_folder("windows-release"), "CMakeCache.txt")).read()
    check("attacker" not in cache, "the build check kept the attacker's settings")


@test
def SignedReleasesVerifyWithEachKindOfKeyAndBuildInfoHoldsTheirDigests(ctx):
    pki = ctx.signing()
    digests = set()
    for kind in KEY_KINDS:
        out, output = ctx.release("1.2.3", kind)
        info = open(os.path.join(out, "BUILD-INFO.txt")).read()
        subject = "Corvadesk test " + ("token" if kind == "pkcs11" else "signer")
        check("signed:    yes (%s key), " % kind in info and subject in info, info)
        ca = pki + ("/token.crt" if kind == "pkcs11" else "/signer.crt")
        stamped = kind != "pfx"
        for name in ["corvadesk-host.exe", "corvadesk-host-1.2.3.msi"]:
            path = os.path.join(out, name)
            result = run(["osslsigncode", "verify", "-in", path, "-CAfile", ca,
                          "-TSA-CAfile", pki + "/tsa.crt"])
            text = result.stdout.decode()
            equal(result.returncode, 0, "osslsigncode verify %s (%s): %s" % (name, kind, text))
            check("\nSignature verification: ok\n" in text, text)
            equal("\nTimestamp Server Signature verification: ok\n" in text, stamped,
                  "a verified time stamp on %s (%s)" % (name, kind))
            # BUILD-INFO's digests: the file's, and the one inside its signature.
            sha, digest = build_info_line(info, name)
            equal(sha, hashlib.sha256(open(path, "rb").read()).hexdigest(), "SHA-256 of " + name)
            equal(digest, signed_digest(path), "Authenticode digest of %s (%s)" % (name, kind))
            check(sha in output and digest in output, "digests of %s not printed" % name)
            # A signature made with another key does not verify against this certificate.
            result = run(["osslsigncode", "verify", "-in", path, "-CAfile", pki + "/tsa.crt",
                          "-TSA-CAfile", pki + "/tsa.crt"])
            check(result.returncode != 0, "verified against the wrong CA: " + name)
        exe = os.path.join(out, "corvadesk-host.exe")
        equal(signed_digest(exe), pe_authenticode_digest(exe), "signed digest against the file's")
        digests.add(signed_digest(exe))
        name, crc = debug_link(exe)
        equal(name, "corvadesk-host.exe.debug", "signed debug link")
        equal(crc, zlib.crc32(open(exe + ".debug", "rb").read()), "signed debug link checksum")
        # A signature without a time stamp is said to be one, in one line.
        warnings = [line for line in output.splitlines() if "no time stamp" in line]
        equal(len(warnings), 0 if stamped else 1, "lines on the missing time stamp: %s" % warnings)
        check(stamped or "timestamp: none (no time stamp: the signatures are void once the "
              "signing certificate expires)\n" in info, info)
        # The secrets reach no command line and no output.
        check(PASSPHRASE not in output and PIN not in output, "a secret in the output")
    # The three builds of one tree are the same executable: the same Authenticode digest,
    # whatever signed it.
    equal(len(digests), 1, "Authenticode digests of the three signed executables")
    check(ctx.timestamp_server().requests >= 6, "time-stamp requests: %d" % ctx.tsa.requests)
    lines = open(ctx.command_lines).read()
    check("osslsigncode" in lines and "-readpass -" in lines, "no signing command seen")
    check(PASSPHRASE not in lines and PIN not in lines, "a secret on a command line")


@test
def SigningInputsAreCheckedBeforeTheBuild(ctx):
    pki = ctx.signing()
    pem, token, pfx = (ctx.signing_env(kind) for kind in KEY_KINDS)
    unsigned = {"CORVADESK_SIGN_CERT": "", "CORVADESK_SIGN_KEY": "", "CORVADESK_SIGN_CA": ""}
    for base, change, reason in (
            (pem, {"CORVADESK_SIGN_CA": pki + "/tsa.crt"}, "does not verify against CORVADESK_SIGN_CA"),
            (pem, {"CORVADESK_SIGN_CA": pki + "/missing.crt"}, "CORVADESK_SIGN_CA names no file"),
            (pem, {"CORVADESK_TIMESTAMP_CA": pki + "/signer.crt"}, "carries no time stamp that verifies"),
            (pem, {"CORVADESK_TIMESTAMP_CA": pki + "/missing.crt"}, "CORVADESK_TIMESTAMP_CA names no file"),
            (pem, {"CORVADESK_SIGN_KEY": pki + "/tsa.key", "CORVADESK_SIGN_PASS_FILE": ""},
             "is not the key of the certificate"),
            (pem, {"CORVADESK_SIGN_KEY": pki + "/missing.key"}, "names no file"),
            (pem, {"CORVADESK_SIGN_PASS_FILE": ""}, "needs its passphrase in CORVADESK_SIGN_PASS_FILE"),
            (pem, {"CORVADESK_SIGN_PASS_FILE": pki + "/wrong-pass"},
             "cannot be opened with the passphrase in CORVADESK_SIGN_PASS_FILE"),
            (pem, {"CORVADESK_SIGN_PASS_FILE": pki + "/missing"}, "names no file that can be read"),
            (pfx, {"CORVADESK_SIGN_PASS_FILE": pki + "/wrong-pass"}, "CORVADESK_SIGN_PFX cannot be opened"),
            (pfx, {"CORVADESK_SIGN_CERT": pki + "/signer.crt"}, "give neither CORVADESK_SIGN_CERT"),
            (token, {"CORVADESK_SIGN_PIN_FILE": pki + "/wrong-pin"}, "cannot sign the trial program"),
            (token, {"CORVADESK_SIGN_CERT": pki + "/signer.crt", "CORVADESK_SIGN_CA": pki + "/signer.crt"},
             "cannot sign the trial program"),
            (token, {"CORVADESK_SIGN_PKCS11_MODULE": ""}, "names the module"),
            (token, {"CORVADESK_SIGN_PIN_FILE": ""}, "CORVADESK_SIGN_PIN_FILE names the file"),
            (token, {"CORVADESK_SIGN_KEY": "pkcs11:token=corvadesk;object=nothing;type=private"},
             "cannot sign"),
            (unsigned, {"CORVADESK_SIGN_PASS_FILE": pki + "/pass"}, "but no signing key is given"),
            (unsigned, {"CORVADESK_TIMESTAMP_URL": "http://127.0.0.1:9/"}, "but no signing key is given")):
        out = os.path.join(ctx.tmp, "refused-signing")
        env = ctx.env(CORVADESK_DIST_DIR=out, **dict(base, **change))
        for name in [n for n, v in env.items() if v == ""]:
            del env[name]
        result = run([os.path.join(ROOT, "scripts", "release"), "1.2.3"], env=env)
        stdout = result.stdout.decode(errors="replace")
        equal(result.returncode, 1, "status with %s" % change)
        check(reason.encode() in result.stderr, "reason with %s: %s" % (change, result.stderr[-2000:]))
        check("corvadesk-host.exe\n  size:" not in stdout, "built before the check, with %s" % change)
        check(not os.path.exists(out), "a release that failed left %s" % out)
        check(PASSPHRASE not in stdout + result.stderr.decode(errors="replace"), "the passphrase printed")


@test
def ExecutableCarriesItsIdentityManifestAndHardening(ctx):
    out, _ = ctx.release("1.2.2")
    exe = os.path.join(out, "corvadesk-host.exe")
    values, raw = version_strings(exe)
    equal(values, {"CompanyName": "Kelvra", "ProductName": "Corvadesk",
                   "FileDescription": "Corvadesk native messaging host for Google Chrome",
                   "FileVersion": "1.2.2", "ProductVersion": "1.2.2",
                   "OriginalFilename": "corvadesk-host.exe", "InternalName": "corvadesk-host.exe",
                   "LegalCopyright": "Copyright (C) Kelvra. All rights reserved."},
          "version strings")
    # VS_FIXEDFILEINFO: the signature, then the file version as two 32-bit numbers.
    at = raw.find(struct.pack("<I", 0xFEEF04BD))
    check(at >= 0, "no VS_FIXEDFILEINFO")
    ms, ls = struct.unpack("<II", raw[at + 8:at + 16])
    equal((ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF), (1, 2, 2, 0), "fixed file version")
    manifest = manifest_resource(exe)
    check('<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' in manifest, manifest)
    for os_id in ["35138b9a-5d96-4fbd-8e2d-a2440225f93a", "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
                  "1f676c76-80e1-4239-95bb-83d0f6d0da78", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"]:
        check(os_id in manifest, "manifest lacks supportedOS " + os_id)
    check("longPathAware" not in manifest, "longPathAware is claimed")
    headers = objdump(exe)
    for flag in ["DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVICE_AWARE"]:
        check(re.search(r"^\s+%s$" % flag, headers, re.M), "not " + flag)
    imports = sorted(re.findall(r"DLL Name: (\S+)", headers))
    equal(imports, ["ADVAPI32.dll", "KERNEL32.dll", "WS2_32.dll", "msvcrt.dll"], "imports")
    # The build id is in both files, and the debug link names the debug file and its checksum.
    debug = exe + ".debug"
    check(re.fullmatch(r"[0-9a-f]{32}", build_id(exe) or ""), "build id " + repr(build_id(exe)))
    equal(build_id(debug), build_id(exe), "debug file's build id")
    name, crc = debug_link(exe)
    equal(name, "corvadesk-host.exe.debug", "debug link")
    equal(crc, zlib.crc32(open(debug, "rb").read()), "debug link checksum")
    # The stack protector's guard and handler are the program's own: libssp, which seeds its
    # guard through CryptoAPI before main, is not linked in.
    symbols = run(["i686-w64-mingw32-nm", debug]).stdout.decode()
    check(re.search(r" T ___stack_chk_fail$", symbols, re.M), "no __stack_chk_fail")
    check("CryptAcquireContext" not in symbols, "libssp's guard set-up is linked in")


@test
def ReadmeReleaseExampleRunsAsWrittenWithItsFilesInPlace(ctx):
    readme = open(os.path.join(ROOT, "README.md")).read()
    section = readme[readme.index("## Making a release"):]
    block = section[section.index("```\n") + 4:section.index("\n```", section.index("```\n") + 4)]
    # Every variable it sets is one that scripts/release reads.
    script = open(os.path.join(ROOT, "scripts", "release")).read()
    for name in re.findall(r"\b(CORVADESK_[A-Z0-9_]+)=", block):
        check(name in script.replace(name + "=", ""), "README sets %s, which scripts/release does not read" % name)
    check("CORVADESK_SIGN_CA=" in block and "CORVADESK_TIMESTAMP_CA=" in block, block)
    # The files it names, made of the suite's signing material, and the time-stamp server and a
    # release folder of the suite's; the key's placeholder left empty. Nothing else is changed.
    pki = ctx.signing()
    folder = os.path.join(ctx.tmp, "readme")
    os.makedirs(folder)
    for name, source in (("signer.pem", "signer.crt"), ("signer.key", "signer-encrypted.key"),
                         ("signer.pass", "pass"), ("ca.pem", "signer.crt"), ("tsa-ca.pem", "tsa.crt")):
        shutil.copy(os.path.join(pki, source), os.path.join(folder, name))
    commands = (block.replace("CORVADESK_BUGSNAG_API_KEY=...", "CORVADESK_BUGSNAG_API_KEY=")
                .replace("http://timestamp.example/", ctx.timestamp_server().url)
                .replace("scripts/release 1.2.3", os.path.join(ROOT, "scripts", "release") + " 1.2.3"))
    out = os.path.join(ctx.tmp, "dist-readme")
    result = run(["bash", "-euo", "pipefail", "-c", commands], cwd=folder,
                 env=ctx.env(CORVADESK_DIST_DIR=out))
    output = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
    equal(result.returncode, 0, "the README's example:\n" + output)
    check("Signed (pem key) by" in output and "both signatures verified" in output, output)
    check("time stamp: " + ctx.timestamp_server().url in output, output)


def report_for(exe_build_id, offsets):
    frames = [{"file": "corvadesk-host.exe", "lineNumber": 0, "method": "0x%x" % o,
               "inProject": True} for o in offsets]
    event = {"payloadVersion": "2",
             "exceptions": [{"errorClass": "EXCEPTION_ACCESS_VIOLATION", "message": "crash",
                             "stacktrace": frames}],
             "metaData": {"device": {"os": "windows", "arch": "386"}}}
    if exe_build_id:
        event["metaData"]["app"] = {"buildId": exe_build_id}
    return {"apiKey": "", "events": [event]}


@test
def SymbolizeResolvesWithTheReportsBuildAndRefusesAnother(ctx):
    a, _ = ctx.release("1.2.2")
    b, _ = ctx.release("1.2.3", "pem")
    debug_a = os.path.join(a, "corvadesk-host.exe.debug")
    debug_b = os.path.join(b, "corvadesk-host.exe.debug")
    check(build_id(debug_a) != build_id(debug_b), "two versions share a build id")
    # A frame inside a function of the program: its address, less the image base, plus a byte.
    symbols = run(["i686-w64-mingw32-nm", "-C", debug_a]).stdout.decode()
    main = re.search(r"^([0-9a-f]+) T autoupdater::Main\(\)$", symbols, re.M)
    check(main, "no autoupdater::Main() in the debug file")
    base = int(re.search(r"^ImageBase\s+([0-9a-f]+)", objdump(debug_a), re.M).group(1), 16)
    offset = int(main.group(1), 16) - base + 1
    report = os.path.join(ctx.tmp, "report.json")
    symbolize = os.path.join(ROOT, "scripts", "symbolize")

    with open(report, "w") as f:
        json.dump(report_for(build_id(os.path.join(a, "corvadesk-host.exe")), [offset]), f)
    result = run([symbolize, report, debug_a])
    equal(result.returncode, 0, "status with the right debug file: " + result.stderr.decode())
    check("autoupdater::Main()" in result.stdout.decode(), result.stdout.decode())
    result = run([symbolize, report, debug_b])
    equal(result.returncode, 1, "status with another build's debug file")
    equal(result.stdout, b"", "frames printed with another build's debug file")
    equal(result.stderr.decode(),
          "symbolize: %s is the debug file of build %s, but the report came from build %s: give "
          "the debug file of that build\n" % (debug_b, build_id(debug_b), build_id(debug_a)),
          "refusal")
    # A report that names no build still resolves, with a warning.
    with open(report, "w") as f:
        json.dump(report_for(None, [offset]), f)
    result = run([symbolize, report, debug_a])
    equal(result.returncode, 0, "status without a build id")
    check(b"names no build id" in result.stderr, result.stderr.decode())


# --- Under Wine ------------------------------------------------------------------------------


def wine(ctx, *args, input=None, timeout=LONG):
    return run(ctx.wine_command() + list(args), env=ctx.wine(), input=input, timeout=timeout)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def reg_query(ctx, *args):
    """reg query in the view that the 32-bit package writes: the 32-bit one of a 64-bit prefix."""
    view = ["/reg:32"] if ctx.wine_arch == "win64" else []
    return wine(ctx, "reg", "query", *args, *view)


def reg_values(ctx, key):
    """The values of a key as {name: (type, data)}, None when the key does not exist."""
    result = reg_query(ctx, key)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode(errors="replace").splitlines():
        found = re.match(r"^    (.*?)    (REG_\w+)    ?(.*)$", line)
        if found:
            values[found.group(1)] = (found.group(2), found.group(3).rstrip("\r"))
    return values


def program_files_name(ctx):
    """Where the 32-bit package installs: Program Files (x86) on 64-bit Windows."""
    return "Program Files (x86)" if ctx.wine_arch == "win64" else "Program Files"


def program_files(ctx):
    return os.path.join(ctx.prefix, "drive_c", program_files_name(ctx))


def kelvra_folder(ctx):
    return "C:\\%s\\Kelvra\\" % program_files_name(ctx)


def our_entries(ctx):
    """Every Add/Remove Programs entry of ours, as {product code: {value name: data}}."""
    result = reg_query(ctx, UNINSTALL_KEY, "/s")
    entries, current = {}, None
    for line in result.stdout.decode(errors="replace").splitlines():
        if line.startswith("HKEY_"):
            current = line.rsplit("\\", 1)[-1].strip()
        found = re.match(r"^    (\S+)    REG_\w+    ?(.*)$", line)
        if found and current:
            entries.setdefault(current, {})[found.group(1)] = found.group(2).strip()
    return {k: v for k, v in entries.items()
            if v.get("DisplayName") == "Corvadesk native messaging host"}


def product_icon(ctx):
    """The ProductIcon of our product's Installer entry (the registry view that msi keeps it in,
    the same for 32- and 64-bit packages), None without one."""
    result = wine(ctx, "reg", "query", "HKLM\\Software\\Classes\\Installer\\Products", "/s")
    products, current = {}, None
    for line in result.stdout.decode(errors="replace").splitlines():
        if line.startswith("HKEY_"):
            current = line.strip()
        found = re.match(r"^    (ProductName|ProductIcon)    REG_SZ    (.*)$", line)
        if found and current:
            products.setdefault(current, {})[found.group(1)] = found.group(2).strip()
    icons = [p.get("ProductIcon") for p in products.values()
             if p.get("ProductName") == "Corvadesk native messaging host"]
    return icons[0] if icons else None


def our_versions(ctx):
    return [v.get("DisplayVersion") for v in our_entries(ctx).values()]


def msiexec(ctx, *args):
    """msiexec's full exit status (the process status that Wine hands back is cut to 8 bits),
    through cmd."""
    command = "msiexec " + " ".join(args) + " & echo status !errorlevel!"
    result = wine(ctx, "cmd", "/v:on", "/c", command)
    found = re.search(rb"status (\d+)", result.stdout)
    check(found, "no status from msiexec: %r %r" % (result.stdout, result.stderr))
    return int(found.group(1))


def nothing_of_ours_left(ctx):
    left = []
    if os.path.exists(os.path.join(program_files(ctx), "Kelvra")):
        left.append("%s\\Kelvra: %s" % (program_files_name(ctx),
                                        os.listdir(os.path.join(program_files(ctx), "Kelvra"))))
    for key in (HOST_KEY, EXTENSION_KEY):
        if reg_values(ctx, key) is not None:
            left.append(key)
    if our_entries(ctx):
        left.append("Add/Remove Programs: %s" % our_entries(ctx))
    if product_icon(ctx):
        left.append("ProductIcon " + product_icon(ctx))
    return left


def host_for(ctx, windows_exe):
    """What starts a host found at WINDOWS_EXE: that executable, or, where no 32-bit code runs,
    the tools' build (said on the output)."""
    if ctx.runs_32_bit:
        return windows_exe
    substitute = os.path.join(os.path.dirname(ctx.tools_dir), "corvadesk-host.exe")
    print("This machine runs no 32-bit code: %s is started as %s" % (windows_exe, substitute))
    return substitute


@test
def WinVerifyTrustAcceptsTheSignedExecutableAndRefusesAChangedByte(ctx):
    unsigned, _ = ctx.release("1.2.2")
    tool = os.path.join(ctx.tools_dir, "verify_trust.exe")
    if not os.path.exists(tool):
        print("No %s (the Windows build of this mode is not built): WinVerifyTrust is not run" % tool)
        check(ctx.wine_arch == "win64", "no " + tool)
        return
    changed = os.path.join(ctx.tmp, "changed.exe")
    cases = [(os.path.join(unsigned, "corvadesk-host.exe"), "800b0100")]  # TRUST_E_NOSIGNATURE
    for kind in KEY_KINDS:
        out, _ = ctx.release("1.2.3", kind)
        cases.append((os.path.join(out, "corvadesk-host.exe"), "00000000"))
    shutil.copy(cases[1][0], changed)
    with open(changed, "r+b") as f:
        # A byte in the middle of the code, which the Authenticode digest covers.
        f.seek(os.path.getsize(changed) // 3)
        byte = f.read(1)
        f.seek(-1, 1)
        f.write(bytes([byte[0] ^ 0xFF]))
    cases.append((changed, "80096010"))  # TRUST_E_BAD_DIGEST
    for path, expected in cases:
        result = wine(ctx, tool, windows_path(path))
        equal(result.stdout.decode().strip(), expected, "WinVerifyTrust of " + path)
        equal(result.returncode, 0 if expected == "00000000" else 1, "status for " + path)


@test
def MsiHoldsTheExecutablesVersionAnIconAndInstallLocation(ctx):
    out, _ = ctx.release("1.2.2")
    msi = os.path.join(out, "corvadesk-host-1.2.2.msi")
    files = {r["FileName"]: r for r in msi_table(msi, "File")}
    equal(sorted(files), sorted([HOST_ID + ".json", "THIRD-PARTY-NOTICES.txt", "corvadesk-host.exe"]),
          "the package's files")
    equal((files["corvadesk-host.exe"]["Version"], files["corvadesk-host.exe"]["Language"]),
          ("1.2.2.0", "1033"), "the executable's version in the File table")
    equal([r["File_"] for r in msi_table(msi, "MsiFileHash") if r["File_"] == "HostExe"], [],
          "a hash for the versioned executable")
    properties = {r["Property"]: r["Value"] for r in msi_table(msi, "Property")}
    equal(properties.get("ARPPRODUCTICON"), "corvadesk-host.ico", "ARPPRODUCTICON")
    equal([r["Name"] for r in msi_table(msi, "Icon")], ["corvadesk-host.ico"], "icons")
    actions = {r["Action"]: r for r in msi_table(msi, "CustomAction")}
    equal((actions["SetInstallLocation"]["Type"], actions["SetInstallLocation"]["Source"],
           actions["SetInstallLocation"]["Target"]), ("51", "ARPINSTALLLOCATION", "[INSTALLFOLDER]"),
          "the InstallLocation action")
    sequence = {r["Action"]: int(r["Sequence"]) for r in msi_table(msi, "InstallExecuteSequence")}
    check(sequence["CostFinalize"] < sequence["SetInstallLocation"] < sequence["RegisterProduct"],
          "SetInstallLocation out of place: %s" % sequence)


@test
def MsiInstallsWhatInstallAllUsersMakesAndABrowserLaunchFindsIt(ctx):
    out, _ = ctx.release("1.2.2")
    exe = os.path.join(out, "corvadesk-host.exe")
    ctx.wine()
    folder = os.path.join(program_files(ctx), "Kelvra")
    # What the executable's own -install -allUsers makes, for comparison, then removed again.
    own_key = own_manifest = None
    if ctx.runs_32_bit:
        result = wine(ctx, exe, "-install", "-allUsers")
        equal(result.returncode, 0, "-install -allUsers: " + result.stderr.decode())
        own_key = reg_values(ctx, HOST_KEY)
        own_manifest = open(os.path.join(folder, HOST_ID + ".json")).read()
        wine(ctx, exe, "-uninstall", "-allUsers")
        shutil.rmtree(folder)
        check(nothing_of_ours_left(ctx) == [], "left after -uninstall: %s" % nothing_of_ours_left(ctx))
    else:
        print("This machine runs no 32-bit code: the product's own -install -allUsers is not run")

    msi = windows_path(os.path.join(out, "corvadesk-host-1.2.2.msi"))
    equal(msiexec(ctx, "/i", msi, "/qn", "/norestart"), 0, "msiexec /i")
    equal(sorted(os.listdir(folder)), [HOST_ID, HOST_ID + ".json"], "install folder")
    # The notices are installed beside the executable.
    equal(sorted(os.listdir(os.path.join(folder, HOST_ID))),
          ["THIRD-PARTY-NOTICES.txt", "corvadesk-host.exe"], "binary folder")
    equal(open(os.path.join(folder, HOST_ID, "corvadesk-host.exe"), "rb").read(),
          open(exe, "rb").read(), "installed executable")
    equal(open(os.path.join(folder, HOST_ID, "THIRD-PARTY-NOTICES.txt"), "rb").read(),
          open(os.path.join(out, "THIRD-PARTY-NOTICES.txt"), "rb").read(), "installed notices")
    manifest = open(os.path.join(folder, HOST_ID + ".json"), "rb").read().decode()
    equal(manifest, expected_manifest(HOST_ID + "\\\\corvadesk-host.exe"), "manifest bytes")
    key = reg_values(ctx, HOST_KEY)
    equal(key, {"(Default)": ("REG_SZ", kelvra_folder(ctx) + HOST_ID + ".json")}, "host key")
    if own_manifest is not None:
        equal(manifest, own_manifest.replace(kelvra_folder(ctx).replace("\\", "\\\\"), ""),
              "manifest against -install -allUsers")
        equal(key, own_key, "host key against -install -allUsers")
    equal(reg_values(ctx, EXTENSION_KEY), None, "extension key without its feature")
    entries = list(our_entries(ctx).values())
    equal([e.get("DisplayVersion") for e in entries], ["1.2.2"], "Add/Remove Programs")
    equal(entries[0].get("InstallLocation"), kelvra_folder(ctx), "InstallLocation")
    # The Add/Remove Programs icon: the product's ProductIcon, copied out of the package.
    icon = product_icon(ctx)
    check(icon and icon.startswith("C:\\windows\\Installer\\"), "ProductIcon: %r" % icon)
    equal(open(os.path.join(ctx.prefix, "drive_c", *icon[3:].split("\\")), "rb").read(),
          open(os.path.join(ROOT, "packaging", "corvadesk-host.ico"), "rb").read(), "the icon")

    # A browser's launch: the key names the manifest, whose path, relative to the manifest's
    # folder, names the host; the host is started with the extension's origin and answers.
    manifest_path = key["(Default)"][1]
    check(manifest_path.startswith("C:\\"), manifest_path)
    found = json.loads(open(os.path.join(ctx.prefix, "drive_c", *manifest_path[3:].split("\\"))).read())
    equal(found["allowed_origins"], ["chrome-extension://%s/" % EXTENSION_ID], "origins")
    host = manifest_path.rsplit("\\", 1)[0] + "\\" + found["path"]
    result = wine(ctx, host_for(ctx, host), "chrome-extension://%s/" % EXTENSION_ID,
                  "--parent-window=0", input=frame('{"command":"version"}'), timeout=300)
    equal(frames(result.stdout), ['{"bootstrapError":"EmptyExpectedVersion"}'], "host's answer")
    equal(result.returncode, 3, "host's status")

    # A repair puts back what was removed by hand.
    os.remove(os.path.join(folder, HOST_ID, "corvadesk-host.exe"))
    os.remove(os.path.join(folder, HOST_ID + ".json"))
    # The repair that msiexec /fvomus asks for, through the properties that it sets (Wine's
    # msiexec /f finds no product from a package path and gives 1 for a product code).
    equal(msiexec(ctx, "/i", msi, "/qn", "/norestart", "REINSTALL=ALL", "REINSTALLMODE=vomus"), 0,
          "repair")
    equal(open(os.path.join(folder, HOST_ID, "corvadesk-host.exe"), "rb").read(),
          open(exe, "rb").read(), "executable after the repair")
    equal(open(os.path.join(folder, HOST_ID + ".json")).read(), manifest, "manifest after the repair")

    # The extension key is an optional feature.
    equal(msiexec(ctx, "/i", msi, "/qn", "ADDLOCAL=ALL"), 0, "msiexec /i ADDLOCAL=ALL")
    equal(reg_values(ctx, EXTENSION_KEY), {"update_url": ("REG_SZ", UPDATE_URL)}, "extension key")
    # Removal takes everything away, the notices with the executable.
    equal(msiexec(ctx, "/x", msi, "/qn", "/norestart"), 0, "msiexec /x")
    equal(nothing_of_ours_left(ctx), [], "left after removal")


@test
def MsiUpgradeWhileAHostRunsNeedsARestartAndKeepsOneRegistration(ctx):
    old, _ = ctx.release("1.2.2")
    new, _ = ctx.release("1.2.3", "pem")
    rebuilt, _ = ctx.release("1.2.3", "pkcs11")
    equal(msiexec(ctx, "/i", windows_path(os.path.join(old, "corvadesk-host-1.2.2.msi")), "/qn",
                  "ADDLOCAL=ALL"), 0, "install 1.2.2")
    installed = os.path.join(program_files(ctx), "Kelvra", HOST_ID, "corvadesk-host.exe")
    host = None
    if ctx.runs_32_bit:
        # A host that the browser started and that waits for its first message.
        host = subprocess.Popen(ctx.wine_command() + [kelvra_folder(ctx) + HOST_ID + "\\corvadesk-host.exe",
                                                      "chrome-extension://%s/" % EXTENSION_ID],
                                env=ctx.wine(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    else:
        print("This machine runs no 32-bit code: no installed host runs during the upgrade")
    try:
        if host is not None:
            # It runs once the log file exists (it opens the log before it reads).
            deadline = time.monotonic() + 120
            users = os.path.join(ctx.prefix, "drive_c", "users")
            while time.monotonic() < deadline and host.poll() is None:
                if any(os.path.exists(os.path.join(users, u, ".corvadesk", "logs", "bootstrap.log"))
                       for u in os.listdir(users)):
                    break
                time.sleep(0.2)
            check(host.poll() is None, "the host did not keep running")
        # The optional feature is asked for again: Wine's MigrateFeatureStates does not carry
        # it over from the older product (Windows Installer's does, with the Upgrade table's
        # MigrateFeatures attribute that the package sets).
        status = msiexec(ctx, "/i", windows_path(os.path.join(new, "corvadesk-host-1.2.3.msi")),
                         "/qn", "/norestart", "ADDLOCAL=ALL")
        equal(status, 3010 if host is not None else 0,
              "upgrade (ERROR_SUCCESS_REBOOT_REQUIRED while the host runs)")
        # Nothing is lost meanwhile: the registration stands, one entry, the new version.
        equal(reg_values(ctx, HOST_KEY),
              {"(Default)": ("REG_SZ", kelvra_folder(ctx) + HOST_ID + ".json")},
              "host key after the upgrade")
        equal(reg_values(ctx, EXTENSION_KEY), {"update_url": ("REG_SZ", UPDATE_URL)},
              "extension key after the upgrade")
        check(os.path.isfile(installed), "no executable after the upgrade")
        equal(our_versions(ctx), ["1.2.3"], "Add/Remove Programs after the upgrade")
        if host is not None:
            pending = wine(ctx, "reg", "query",
                           "HKLM\\System\\CurrentControlSet\\Control\\Session Manager", "/v",
                           "PendingFileRenameOperations").stdout.decode(errors="replace")
            check("Kelvra\\%s\\corvadesk-host.exe" % HOST_ID in pending, "no rename at restart: " + pending)
    finally:
        if host is not None:
            host.stdin.close()
            host.wait(timeout=120)
    if host is not None:
        # The restart puts the new executable in place.
        result = wine(ctx, "wineboot", "-r", timeout=300)
        equal(result.returncode, 0, "wineboot -r")
    equal(open(installed, "rb").read(), open(os.path.join(new, "corvadesk-host.exe"), "rb").read(),
          "executable after the restart")
    equal(sorted(os.listdir(os.path.dirname(installed))),
          ["THIRD-PARTY-NOTICES.txt", "corvadesk-host.exe"], "binary folder")
    # An older version is refused (1603, the package's downgrade error), and changes nothing.
    equal(msiexec(ctx, "/i", windows_path(os.path.join(old, "corvadesk-host-1.2.2.msi")), "/qn",
                  "/norestart"), 1603, "a downgrade")
    equal(our_versions(ctx), ["1.2.3"], "Add/Remove Programs after the refused downgrade")
    # Another build of the installed version: Windows Installer refuses it (1638,
    # ERROR_PRODUCT_VERSION, as README says); Wine's gives 0. Either way one registration of the
    # version stays, and the executable is a build of that version.
    status = msiexec(ctx, "/i", windows_path(os.path.join(rebuilt, "corvadesk-host-1.2.3.msi")),
                     "/qn", "/norestart")
    check(status in (0, 1638), "another build of the installed version: status %d" % status)
    check(open(installed, "rb").read() in (open(os.path.join(new, "corvadesk-host.exe"), "rb").read(),
                                           open(os.path.join(rebuilt, "corvadesk-host.exe"), "rb").read()),
          "the executable after another build of its version")
    equal(our_versions(ctx), ["1.2.3"], "Add/Remove Programs after another build of its version")
    equal(msiexec(ctx, "/x", windows_path(os.path.join(new, "corvadesk-host-1.2.3.msi")), "/qn"), 0,
          "msiexec /x")
    equal(nothing_of_ours_left(ctx), [], "left after removal")


def main(argv):
    tools_dir = None
    wine_arch = os.environ.get("CORVADESK_WINE_ARCH", "win32") or "win32"
    pattern = "*"
    for arg in argv[1:]:
        if arg.startswith("--tools-dir="):
            tools_dir = arg.split("=", 1)[1]
        elif arg.startswith("--wine-arch="):
            wine_arch = arg.split("=", 1)[1]
        elif arg.startswith("--gtest_filter="):
            pattern = arg.split("=", 1)[1]
        elif arg.startswith("--gtest_"):
            pass
        else:
            print(__doc__.strip(), file=sys.stderr)
            return 2
    if not tools_dir or wine_arch not in ("win32", "win64"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    selected = [t for t in TESTS if any(fnmatch.fnmatch("Release." + t.__name__, p)
                                        for p in pattern.split(":"))]
    ctx = Context(os.path.abspath(tools_dir), wine_arch)
    print("Wine mode %s (%s prefix); %s" % (
        wine_arch, "64-bit" if wine_arch == "win64" else "32-bit",
        "this machine runs 32-bit code: the product executable itself runs" if ctx.runs_32_bit else
        "this machine runs no 32-bit code: launches start %s" % os.path.join(
            os.path.dirname(ctx.tools_dir), "corvadesk-host.exe")), flush=True)
    failed = []
    print("[==========] Running %d tests from 1 test suite." % len(selected), flush=True)
    try:
        for t in selected:
            name = "Release." + t.__name__
            print("[ RUN      ] " + name, flush=True)
            start = time.monotonic()
            try:
                t(ctx)
                ok = True
            except Failure as e:
                print("tests/release/release_test.py: Failure\n" + str(e))
                ok = False
            except Exception:
                print("tests/release/release_test.py: Failure\n" + traceback.format_exc())
                ok = False
            ms = int((time.monotonic() - start) * 1000)
            print("[%s] %s (%d ms)" % ("       OK " if ok else "  FAILED  ", name, ms), flush=True)
            if not ok:
                failed.append(name)
    finally:
        ctx.close()
    print("[==========] %d tests from 1 test suite ran." % len(selected))
    print("[  PASSED  ] %d tests." % (len(selected) - len(failed)))
    if failed:
        print("[  FAILED  ] %d tests, listed below:" % len(failed))
        for name in failed:
            print("[  FAILED  ] " + name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
