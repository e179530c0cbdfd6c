#!/usr/bin/env python3
"""Builds the throw-away test PKI and the signed programs of the trust tests.

Nothing here is ever committed: the build runs it into its own tree.

  make_fixtures.py pki OUTDIR
      a root, the publisher (the test build's built-in certificate), a second
      and a third publisher, a publisher whose validity lies in the past and a
      time-stamp authority, as PEM keys and certificates plus DER certificates
  make_fixtures.py installers PKIDIR PROGRAM OUTDIR
      PROGRAM in the signature variants the tests need (installer_*.exe),
      with the two publishers' certificates beside them
  make_fixtures.py sign PKIDIR SIGNER PROGRAM OUT
      PROGRAM signed by SIGNER (publisher, second, ...) with a legacy time stamp

Time stamps come from a legacy Authenticode time-stamp server that runs inside
this script on 127.0.0.1 for as long as the signing takes: osslsigncode's own
time-stamp options write only the RFC 3161 form, while the verifier reads the
older counter-signature (1.2.840.113549.1.9.6).
"""

import base64
import http.server
import os
import shutil
import subprocess
import sys
import threading

KEY_BITS = "2048"
DAYS = "3650"

CODE_SIGNING_EXT = """basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
"""

TIME_STAMPING_EXT = """basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
"""

# `openssl ca` is the one openssl command of this version that accepts explicit
# validity dates, needed for the publisher whose certificate has expired.
CA_CONFIG = """[ca]
default_ca = test_ca
[test_ca]
database = {dir}/index.txt
new_certs_dir = {dir}
serial = {dir}/serial
default_md = sha256
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
"""


def run(*args, **kwargs):
    """Runs a tool quietly; its output is shown only when it fails."""
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)
    if done.returncode != 0:
        sys.stderr.write(done.stdout.decode(errors="replace"))
        raise subprocess.CalledProcessError(done.returncode, args)


def write(path, text):
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


def make_leaf(out, name, subject, ext_text, serial, dates=None):
    key, csr, pem = (os.path.join(out, name + s) for s in (".key", ".csr", ".pem"))
    ext = os.path.join(out, name + ".ext")
    write(ext, ext_text)
    run("openssl", "req", "-new", "-newkey", "rsa:" + KEY_BITS, "-nodes", "-keyout", key,
        "-subj", subject, "-out", csr)
    root_pem, root_key = os.path.join(out, "root.pem"), os.path.join(out, "root.key")
    if dates is None:
        run("openssl", "x509", "-req", "-in", csr, "-CA", root_pem, "-CAkey", root_key,
            "-set_serial", str(serial), "-days", DAYS, "-sha256", "-extfile", ext, "-out", pem)
        return
    ca_dir = os.path.join(out, "ca")
    os.makedirs(ca_dir, exist_ok=True)
    write(os.path.join(ca_dir, "index.txt"), "")
    write(os.path.join(ca_dir, "serial"), "%02X\n" % serial)
    config = os.path.join(ca_dir, "ca.cnf")
    write(config, CA_CONFIG.format(dir=ca_dir))
    run("openssl", "ca", "-batch", "-notext", "-config", config, "-cert", root_pem, "-keyfile", root_key,
        "-startdate", dates[0], "-enddate", dates[1], "-extfile", ext, "-in", csr, "-out", pem)


def make_pki(out):
    os.makedirs(out, exist_ok=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:" + KEY_BITS, "-nodes", "-sha256", "-days", DAYS,
        "-keyout", os.path.join(out, "root.key"), "-out", os.path.join(out, "root.pem"),
        "-subj", "/CN=TVX Trust Test Root",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    make_leaf(out, "publisher", "/CN=TVX Test Publisher", CODE_SIGNING_EXT, 2)
    make_leaf(out, "second", "/CN=TVX Test Second Publisher", CODE_SIGNING_EXT, 3)
    make_leaf(out, "third", "/CN=TVX Test Third Publisher", CODE_SIGNING_EXT, 6)
    make_leaf(out, "expired", "/CN=TVX Test Expired Publisher", CODE_SIGNING_EXT, 4,
              ("20100101000000Z", "20110101000000Z"))
    make_leaf(out, "tsa", "/CN=TVX Test Time Stamping", TIME_STAMPING_EXT, 5)
    for name in ("publisher", "second", "third"):
        run("openssl", "x509", "-in", os.path.join(out, name + ".pem"), "-outform", "DER",
            "-out", os.path.join(out, name + ".der"))


def der_items(data):
    """Yields (tag, content) of the DER items in data, descending into every constructed item."""
    pos = 0
    while pos + 2 <= len(data):
        tag = data[pos]
        length = data[pos + 1]
        pos += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[pos:pos + count], "big")
            pos += count
        content = data[pos:pos + length]
        pos += length
        yield tag, content
        if tag & 0x20:
            yield from der_items(content)


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    """Answers a legacy Authenticode time-stamp request.

    The request carries the signature's encrypted digest as the last OCTET STRING;
    the answer is that octet string signed by the time-stamp authority as PKCS #7.
    The path "/no-signing-time" leaves out the signed attributes, and with them
    the signing time.
    """

    pki = ""

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        request = base64.b64decode(b"".join(body.split()))
        digest = [content for tag, content in der_items(request) if tag == 0x04][-1]
        args = ["openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-md", "sha256",
                "-signer", os.path.join(self.pki, "tsa.pem"), "-inkey", os.path.join(self.pki, "tsa.key"),
                "-certfile", os.path.join(self.pki, "root.pem")]
        if self.path == "/no-signing-time":
            args.append("-noattr")
        else:
            args.append("-nosmimecap")
        signed = subprocess.run(args, input=digest, check=True, capture_output=True).stdout
        answer = base64.encodebytes(signed)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, format, *args):
        pass


class TimeStampServer:
    def __init__(self, pki):
        handler = type("Handler", (TimeStampHandler,), {"pki": pki})
        self.server = http.server.HTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def url(self, path=""):
        return "http://127.0.0.1:%d/%s" % (self.server.server_address[1], path)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def sign(pki, signer, source, target, timestamp_url=None):
    args = ["osslsigncode", "sign", "-certs", os.path.join(pki, signer + ".pem"),
            "-key", os.path.join(pki, signer + ".key"), "-h", "sha256", "-n", "TVX trust test",
            "-in", source, "-out", target]
    if timestamp_url:
        args += ["-t", timestamp_url]
    # The time-stamp server is local: no proxy must stand in between.
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    if os.path.exists(target):
        os.remove(target)
    run(*args, env=env)


def tamper(source, target):
    """Changes one byte of the program's code, leaving the signature as it was."""
    data = bytearray(open(source, "rb").read())
    pe = int.from_bytes(data[0x3C:0x40], "little")
    optional_header = pe + 24
    size_of_optional_header = int.from_bytes(data[pe + 20:pe + 22], "little")
    first_section = optional_header + size_of_optional_header
    raw_pointer = int.from_bytes(data[first_section + 20:first_section + 24], "little")
    data[raw_pointer + 16] ^= 0xFF
    open(target, "wb").write(bytes(data))


def make_installers(pki, program, out):
    os.makedirs(out, exist_ok=True)
    path = lambda name: os.path.join(out, "installer_%s.exe" % name)
    shutil.copyfile(program, path("unsigned"))
    for name in ("publisher.der", "second.der", "third.der"):
        shutil.copyfile(os.path.join(pki, name), os.path.join(out, name))
    with TimeStampServer(pki) as server:
        sign(pki, "publisher", program, path("good"), server.url())
        sign(pki, "second", program, path("second"), server.url())
        sign(pki, "third", program, path("third"), server.url())
        sign(pki, "expired", program, path("expired"), server.url())
        sign(pki, "publisher", program, path("no_signing_time"), server.url("no-signing-time"))
    sign(pki, "publisher", program, path("no_timestamp"))
    tamper(path("good"), path("tampered"))


def sign_one(pki, signer, program, target):
    with TimeStampServer(pki) as server:
        sign(pki, signer, program, target, server.url())


def main(argv):
    if len(argv) == 3 and argv[1] == "pki":
        make_pki(argv[2])
    elif len(argv) == 5 and argv[1] == "installers":
        make_installers(argv[2], argv[3], argv[4])
    elif len(argv) == 6 and argv[1] == "sign":
        sign_one(argv[2], argv[3], argv[4], argv[5])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
