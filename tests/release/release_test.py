#!/usr/bin/env python3
"""The release, end to end: scripts/release VERSION as a maintainer runs it, its artifacts, its
signatures (a throwaway code-signing certificate and an RFC 3161 time-stamp server on loopback,
both made here), scripts/symbolize against the release's debug files, and the MSI under Wine's
msiexec: install, a browser-style launch, an upgrade while a host runs, and removal.

    tests/release/release_test.py --tools-dir=BUILD/windows/tests [--gtest_filter=PATTERN]

Prints its results the way GoogleTest does, so that scripts/test counts them. Builds in the
release's build folder (CORVADESK_BUILD_TAG applies); writes nothing outside its own temporary
folder, the Wine prefix inside it included.
"""
import fnmatch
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
HOST_KEY = "HKLM\\SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\" + HOST_ID
EXTENSION_KEY = "HKLM\\Software\\Google\\Chrome\\Extensions\\" + EXTENSION_ID
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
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


def run(command, env=None, input=None, timeout=LONG, cwd=ROOT):
    """Runs a command to its end. Its output goes through files, not pipes: services that Wine
    starts on demand inherit the standard handles of the process that needed them and keep them
    open until the prefix's server ends, so a pipe would not end with the command."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        stdin = subprocess.PIPE if input is not None else subprocess.DEVNULL
        process = subprocess.Popen(command, cwd=cwd, env=env, stdin=stdin, stdout=out, stderr=err)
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


class Context:
    """What the tests share: the temporary folder, the releases built once, the signing
    material, the Wine prefix."""

    def __init__(self, tools_dir):
        self.tools_dir = tools_dir
        self.tmp = tempfile.mkdtemp(prefix="corvadesk-release-test-")
        self.releases = {}
        self.tsa = None
        self.prefix = None

    def env(self, **extra):
        env = dict(os.environ)
        for name in ("CORVADESK_SIGN_CERT", "CORVADESK_SIGN_KEY", "CORVADESK_TIMESTAMP_URL",
                     "CORVADESK_SIGN_CA", "CORVADESK_TIMESTAMP_CA", "CORVADESK_BUGSNAG_API_KEY",
                     "CORVADESK_DIST_DIR"):
            env.pop(name, None)
        env.update(extra)
        return env

    # Signing material, made once: a self-signed code-signing certificate and a time-stamp
    # authority of its own.
    def signing(self):
        folder = os.path.join(self.tmp, "pki")
        if os.path.isdir(folder):
            return folder
        os.makedirs(folder)
        for name, usage in (("signer", "codeSigning"), ("tsa", "critical,timeStamping")):
            result = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                          "-keyout", os.path.join(folder, name + ".key"),
                          "-out", os.path.join(folder, name + ".crt"),
                          "-subj", "/O=Corvadesk tests/CN=Corvadesk test " + name,
                          "-addext", "extendedKeyUsage=" + usage,
                          "-addext", "keyUsage=critical,digitalSignature"])
            check(result.returncode == 0, result.stderr.decode())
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

    def release(self, version, signed=False):
        """Runs scripts/release VERSION once into a folder of its own; returns the folder and the
        script's output."""
        key = (version, signed)
        if key in self.releases:
            if isinstance(self.releases[key], Failure):
                raise self.releases[key]
            return self.releases[key]
        out = os.path.join(self.tmp, "dist-%s%s" % (version, "-signed" if signed else ""))
        extra = {"CORVADESK_DIST_DIR": out}
        if signed:
            pki = self.signing()
            extra.update(CORVADESK_SIGN_CERT=pki + "/signer.crt", CORVADESK_SIGN_KEY=pki + "/signer.key",
                         CORVADESK_SIGN_CA=pki + "/signer.crt", CORVADESK_TIMESTAMP_CA=pki + "/tsa.crt",
                         CORVADESK_TIMESTAMP_URL=self.timestamp_server().url)
        result = run([os.path.join(ROOT, "scripts", "release"), version], env=self.env(**extra))
        output = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
        if result.returncode != 0:
            self.releases[key] = Failure("scripts/release %s failed:\n%s" % (version, output))
            raise self.releases[key]
        self.releases[key] = (out, output)
        return self.releases[key]

    def wine(self):
        if self.prefix is None:
            self.prefix = os.path.join(self.tmp, "wine")
            home = os.path.join(self.tmp, "wine-home")
            os.makedirs(home)
            env = self.wine_env()
            env["HOME"] = home
            result = run([os.path.join(ROOT, "scripts", "wine-prefix"), "600"], env=env)
            check(result.returncode == 0, result.stderr.decode())
        return self.wine_env()

    def wine_env(self):
        env = self.env(WINEPREFIX=self.prefix or "", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
        return env

    def close(self):
        if self.tsa is not None:
            self.tsa.stop()
        if self.prefix is not None:
            run(["wineserver", "-k"], env=self.wine_env(), timeout=60)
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


# --- The tests -------------------------------------------------------------------------------

TESTS = []


def test(function):
    TESTS.append(function)
    return function


@test
def VersionNotOfTheFormNNNIsRefusedBeforeAnyBuild(ctx):
    for bad in ["1.2", "1.2.3.4", "v1.2.3", "1.2.3-rc1", "01.2.3", "1..3", "70000.0.0", " 1.2.3",
                "1.2.x", ""]:
        out = os.path.join(ctx.tmp, "refused")
        result = run([os.path.join(ROOT, "scripts", "release"), bad],
                     env=ctx.env(CORVADESK_DIST_DIR=out), timeout=60)
        equal(result.returncode, 1, "status for %r" % bad)
        check(b"is not of the form N.N.N" in result.stderr, "reason for %r: %r" % (bad, result.stderr))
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
    check("corvadesk-host.exe: SHA-256 %s, Authenticode digest none (unsigned)\n"
          % run(["sha256sum", os.path.join(out, "corvadesk-host.exe")]).stdout.decode().split()[0]
          in info, info)
    check("build id:  %s\n" % build_id(os.path.join(out, "corvadesk-host.exe")) in info, info)
    # The licences of what is linked in.
    notices = open(os.path.join(out, "THIRD-PARTY-NOTICES.txt")).read()
    for text in ["nlohmann/json", "Niels Lohmann", "winpthreads", "mingw-w64-crt",
                 "GCC RUNTIME LIBRARY EXCEPTION", "libstdc++"]:
        check(text in notices, "THIRD-PARTY-NOTICES.txt lacks " + text)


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
def SignedReleaseIsTimeStampedVerifiedAndKeepsItsDebugLink(ctx):
    out, output = ctx.release("1.2.3", signed=True)
    pki = ctx.signing()
    check(ctx.timestamp_server().requests >= 2, "time-stamp requests: %d" % ctx.tsa.requests)
    check("both signatures verified" in output, output)
    info = open(os.path.join(out, "BUILD-INFO.txt")).read()
    for name in ["corvadesk-host.exe", "corvadesk-host-1.2.3.msi"]:
        path = os.path.join(out, name)
        result = run(["osslsigncode", "verify", "-in", path, "-CAfile", pki + "/signer.crt",
                      "-TSA-CAfile", pki + "/tsa.crt"])
        text = result.stdout.decode()
        equal(result.returncode, 0, "osslsigncode verify %s: %s" % (name, text))
        check("Signature verification: ok" in text, text)
        check("\nTimestamp Server Signature verification: ok\n" in text,
              "no verified time stamp on %s: %s" % (name, text))
        digest = re.search(r"Calculated message digest\s*:\s*([0-9A-F]+)", text).group(1).lower()
        sha = run(["sha256sum", path]).stdout.decode().split()[0]
        check("%s: SHA-256 %s, Authenticode digest %s" % (name, sha, digest) in info, info)
        check(sha in output and digest in output, "digests of %s not printed" % name)
        # A signature made with another key does not verify against this certificate.
        result = run(["osslsigncode", "verify", "-in", path, "-CAfile", pki + "/tsa.crt",
                      "-TSA-CAfile", pki + "/tsa.crt"])
        check(result.returncode != 0, "verified against the wrong CA: " + name)
    exe = os.path.join(out, "corvadesk-host.exe")
    name, crc = debug_link(exe)
    equal(name, "corvadesk-host.exe.debug", "signed debug link")
    equal(crc, zlib.crc32(open(exe + ".debug", "rb").read()), "signed debug link checksum")
    # The Authenticode digest is that of the build: the unsigned build of the same version and
    # tree has the same one, and the debug files are the same bytes.
    unsigned = os.path.join(ctx.tmp, "unsigned.exe")
    shutil.copy(os.path.join(ROOT, "build", os.environ.get("CORVADESK_BUILD_TAG", "") and
                             os.environ["CORVADESK_BUILD_TAG"] + "-windows-release" or
                             "windows-release", "corvadesk-host.exe"), unsigned)
    result = run(["osslsigncode", "sign", "-certs", pki + "/tsa.crt", "-key", pki + "/tsa.key",
                  "-h", "sha256", "-in", unsigned, "-out", unsigned + ".signed"])
    equal(result.returncode, 0, result.stderr.decode())
    text = run(["osslsigncode", "verify", "-in", unsigned + ".signed", "-ignore-timestamp"]).stdout.decode()
    again = re.search(r"Calculated message digest\s*:\s*([0-9A-F]+)", text).group(1).lower()
    check("Authenticode digest " + again in info, "digest %s differs: %s" % (again, info))


@test
def SignatureOrTimeStampThatDoesNotVerifyFailsTheRelease(ctx):
    ctx.release("1.2.3", signed=True)  # Built once; these runs only sign again.
    pki = ctx.signing()
    signed = dict(CORVADESK_SIGN_CERT=pki + "/signer.crt", CORVADESK_SIGN_KEY=pki + "/signer.key",
                  CORVADESK_SIGN_CA=pki + "/signer.crt", CORVADESK_TIMESTAMP_CA=pki + "/tsa.crt",
                  CORVADESK_TIMESTAMP_URL=ctx.timestamp_server().url)
    for change, reason in (({"CORVADESK_SIGN_CA": pki + "/tsa.crt"}, "does not verify"),
                           ({"CORVADESK_TIMESTAMP_CA": pki + "/signer.crt"},
                            "carries no time stamp that verifies"),
                           ({"CORVADESK_SIGN_KEY": pki + "/tsa.key"}, "cannot sign"),
                           ({"CORVADESK_SIGN_KEY": pki + "/missing.key"}, "names no file")):
        out = os.path.join(ctx.tmp, "refused-signing")
        result = run([os.path.join(ROOT, "scripts", "release"), "1.2.3"],
                     env=ctx.env(CORVADESK_DIST_DIR=out, **dict(signed, **change)))
        equal(result.returncode, 1, "status with %s" % change)
        check(reason.encode() in result.stderr, "reason with %s: %s" % (change, result.stderr[-2000:]))
        check(not os.path.exists(out), "a release that failed left %s" % out)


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
    b, _ = ctx.release("1.2.3", signed=True)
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
    return run(["wine"] + list(args), env=ctx.wine(), input=input, timeout=timeout)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def reg_values(ctx, key):
    """The values of a key as {name: (type, data)}, None when the key does not exist."""
    result = wine(ctx, "reg", "query", key)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode(errors="replace").splitlines():
        found = re.match(r"^    (.*?)    (REG_\w+)    ?(.*)$", line)
        if found:
            values[found.group(1)] = (found.group(2), found.group(3).rstrip("\r"))
    return values


def program_files(ctx):
    return os.path.join(ctx.prefix, "drive_c", "Program Files")


def our_entries(ctx):
    """Every Add/Remove Programs entry of ours, as {product code: version}."""
    result = wine(ctx, "reg", "query", UNINSTALL_KEY, "/s")
    entries, current = {}, None
    for line in result.stdout.decode(errors="replace").splitlines():
        if line.startswith("HKEY_"):
            current = line.rsplit("\\", 1)[-1].strip()
        found = re.match(r"^    (DisplayName|DisplayVersion)    REG_SZ    (.*)$", line)
        if found and current:
            entries.setdefault(current, {})[found.group(1)] = found.group(2).strip()
    return {k: v.get("DisplayVersion") for k, v in entries.items()
            if v.get("DisplayName") == "Corvadesk native messaging host"}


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
        left.append("Program Files\\Kelvra: %s" % os.listdir(os.path.join(program_files(ctx), "Kelvra")))
    for key in (HOST_KEY, EXTENSION_KEY):
        if reg_values(ctx, key) is not None:
            left.append(key)
    if our_entries(ctx):
        left.append("Add/Remove Programs: %s" % our_entries(ctx))
    return left


@test
def WinVerifyTrustAcceptsTheSignedExecutableAndRefusesAChangedByte(ctx):
    out, _ = ctx.release("1.2.3", signed=True)
    unsigned, _ = ctx.release("1.2.2")
    tool = os.path.join(ctx.tools_dir, "verify_trust.exe")
    changed = os.path.join(ctx.tmp, "changed.exe")
    shutil.copy(os.path.join(out, "corvadesk-host.exe"), changed)
    with open(changed, "r+b") as f:
        # A byte in the middle of the code, which the Authenticode digest covers.
        f.seek(os.path.getsize(changed) // 3)
        byte = f.read(1)
        f.seek(-1, 1)
        f.write(bytes([byte[0] ^ 0xFF]))
    for path, expected in ((os.path.join(out, "corvadesk-host.exe"), "00000000"),
                           (changed, "80096010"),  # TRUST_E_BAD_DIGEST
                           (os.path.join(unsigned, "corvadesk-host.exe"), "800b0100")):
        result = wine(ctx, tool, windows_path(path))
        equal(result.stdout.decode().strip(), expected, "WinVerifyTrust of " + path)
        equal(result.returncode, 0 if expected == "00000000" else 1, "status for " + path)


@test
def MsiInstallsWhatInstallAllUsersMakesAndABrowserLaunchFindsIt(ctx):
    out, _ = ctx.release("1.2.2")
    exe = os.path.join(out, "corvadesk-host.exe")
    # What the executable's own -install -allUsers makes, for comparison, then removed again.
    result = wine(ctx, exe, "-install", "-allUsers")
    equal(result.returncode, 0, "-install -allUsers: " + result.stderr.decode())
    own_key = reg_values(ctx, HOST_KEY)
    own_manifest = open(os.path.join(program_files(ctx), "Kelvra", HOST_ID + ".json")).read()
    wine(ctx, exe, "-uninstall", "-allUsers")
    shutil.rmtree(os.path.join(program_files(ctx), "Kelvra"))
    check(nothing_of_ours_left(ctx) == [], "left after -uninstall: %s" % nothing_of_ours_left(ctx))

    msi = windows_path(os.path.join(out, "corvadesk-host-1.2.2.msi"))
    equal(msiexec(ctx, "/i", msi, "/qn"), 0, "msiexec /i")
    folder = os.path.join(program_files(ctx), "Kelvra")
    equal(sorted(os.listdir(folder)), [HOST_ID, HOST_ID + ".json"], "install folder")
    equal(os.listdir(os.path.join(folder, HOST_ID)), ["corvadesk-host.exe"], "binary folder")
    equal(open(os.path.join(folder, HOST_ID, "corvadesk-host.exe"), "rb").read(),
          open(exe, "rb").read(), "installed executable")
    manifest = open(os.path.join(folder, HOST_ID + ".json"), "rb").read().decode()
    equal(manifest, expected_manifest(HOST_ID + "\\\\corvadesk-host.exe"), "manifest bytes")
    equal(manifest, own_manifest.replace(
        "C:\\\\Program Files\\\\Kelvra\\\\", ""), "manifest against -install -allUsers")
    key = reg_values(ctx, HOST_KEY)
    equal(key, own_key, "host key against -install -allUsers")
    equal(key, {"(Default)": ("REG_SZ", "C:\\Program Files\\Kelvra\\" + HOST_ID + ".json")},
          "host key")
    equal(reg_values(ctx, EXTENSION_KEY), None, "extension key without its feature")
    equal(list(our_entries(ctx).values()), ["1.2.2"], "Add/Remove Programs")

    # A browser's launch: the key names the manifest, whose path, relative to the manifest's
    # folder, names the host; the host is started with the extension's origin and answers.
    manifest_path = key["(Default)"][1]
    check(manifest_path.startswith("C:\\"), manifest_path)
    found = json.loads(open(os.path.join(ctx.prefix, "drive_c", *manifest_path[3:].split("\\"))).read())
    equal(found["allowed_origins"], ["chrome-extension://%s/" % EXTENSION_ID], "origins")
    host = manifest_path.rsplit("\\", 1)[0] + "\\" + found["path"]
    result = wine(ctx, host, "chrome-extension://%s/" % EXTENSION_ID, "--parent-window=0",
                  input=frame('{"command":"version"}'), timeout=300)
    equal(frames(result.stdout), ['{"bootstrapError":"EmptyExpectedVersion"}'], "host's answer")
    equal(result.returncode, 3, "host's status")

    # The extension key is an optional feature.
    equal(msiexec(ctx, "/i", msi, "/qn", "ADDLOCAL=ALL"), 0, "msiexec /i ADDLOCAL=ALL")
    equal(reg_values(ctx, EXTENSION_KEY), {"update_url": ("REG_SZ", UPDATE_URL)}, "extension key")
    equal(msiexec(ctx, "/x", msi, "/qn"), 0, "msiexec /x")
    equal(nothing_of_ours_left(ctx), [], "left after removal")


@test
def MsiUpgradeWhileAHostRunsNeedsARestartAndKeepsOneRegistration(ctx):
    old, _ = ctx.release("1.2.2")
    new, _ = ctx.release("1.2.3", signed=True)
    equal(msiexec(ctx, "/i", windows_path(os.path.join(old, "corvadesk-host-1.2.2.msi")), "/qn",
                  "ADDLOCAL=ALL"), 0, "install 1.2.2")
    installed = os.path.join(program_files(ctx), "Kelvra", HOST_ID, "corvadesk-host.exe")
    # A host that the browser started and that waits for its first message.
    host = subprocess.Popen(["wine", "C:\\Program Files\\Kelvra\\%s\\corvadesk-host.exe" % HOST_ID,
                             "chrome-extension://%s/" % EXTENSION_ID], env=ctx.wine(),
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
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
                         "/qn", "ADDLOCAL=ALL")
        equal(status, 3010, "upgrade while the host runs (ERROR_SUCCESS_REBOOT_REQUIRED)")
        # Nothing is lost meanwhile: the registration stands, one entry, the new version.
        equal(reg_values(ctx, HOST_KEY),
              {"(Default)": ("REG_SZ", "C:\\Program Files\\Kelvra\\" + HOST_ID + ".json")},
              "host key after the upgrade")
        equal(reg_values(ctx, EXTENSION_KEY), {"update_url": ("REG_SZ", UPDATE_URL)},
              "extension key after the upgrade")
        check(os.path.isfile(installed), "no executable after the upgrade")
        equal(list(our_entries(ctx).values()), ["1.2.3"], "Add/Remove Programs after the upgrade")
        pending = wine(ctx, "reg", "query",
                       "HKLM\\System\\CurrentControlSet\\Control\\Session Manager", "/v",
                       "PendingFileRenameOperations").stdout.decode(errors="replace")
        check("Kelvra\\%s\\corvadesk-host.exe" % HOST_ID in pending, "no rename at restart: " + pending)
    finally:
        host.stdin.close()
        host.wait(timeout=120)
    # The restart puts the new executable in place.
    result = run(["wineboot", "-r"], env=ctx.wine(), timeout=300)
    equal(result.returncode, 0, "wineboot -r")
    equal(open(installed, "rb").read(), open(os.path.join(new, "corvadesk-host.exe"), "rb").read(),
          "executable after the restart")
    equal(os.listdir(os.path.dirname(installed)), ["corvadesk-host.exe"], "binary folder")
    equal(msiexec(ctx, "/x", windows_path(os.path.join(new, "corvadesk-host-1.2.3.msi")), "/qn"), 0,
          "msiexec /x")
    equal(nothing_of_ours_left(ctx), [], "left after removal")


def main(argv):
    tools_dir = None
    pattern = "*"
    for arg in argv[1:]:
        if arg.startswith("--tools-dir="):
            tools_dir = arg.split("=", 1)[1]
        elif arg.startswith("--gtest_filter="):
            pattern = arg.split("=", 1)[1]
        elif arg.startswith("--gtest_"):
            pass
        else:
            print(__doc__.strip(), file=sys.stderr)
            return 2
    if not tools_dir:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    selected = [t for t in TESTS if any(fnmatch.fnmatch("Release." + t.__name__, p)
                                        for p in pattern.split(":"))]
    ctx = Context(os.path.abspath(tools_dir))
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
