"""The server side of TLS for the fakes, over GnuTLS through ctypes.

The fakes speak HTTPS to the product's own TLS client; the peer on this side is GnuTLS, the same
library the test certificates are made with (certtool), so no other TLS library is involved.

    tls = GnutlsServer(cert_file, key_file)
    conn = tls.accept(sock)          # handshake on a connected socket; raises TlsError
    conn.makefile("rb") / ("wb")     # buffered streams over the session
    conn.close()
"""

import ctypes
import ctypes.util
import io

_lib = ctypes.CDLL(ctypes.util.find_library("gnutls") or "libgnutls.so.30")

GNUTLS_SERVER = 1
GNUTLS_X509_FMT_PEM = 1
GNUTLS_CRD_CERTIFICATE = 1
GNUTLS_SHUT_WR = 1
GNUTLS_E_AGAIN = -28
GNUTLS_E_INTERRUPTED = -52
GNUTLS_E_PREMATURE_TERMINATION = -110

_p = ctypes.c_void_p
_lib.gnutls_certificate_allocate_credentials.argtypes = [ctypes.POINTER(_p)]
_lib.gnutls_certificate_set_x509_key_file.argtypes = [_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
_lib.gnutls_certificate_free_credentials.argtypes = [_p]
_lib.gnutls_init.argtypes = [ctypes.POINTER(_p), ctypes.c_uint]
_lib.gnutls_set_default_priority.argtypes = [_p]
_lib.gnutls_credentials_set.argtypes = [_p, ctypes.c_int, _p]
_lib.gnutls_transport_set_int2.argtypes = [_p, ctypes.c_int, ctypes.c_int]
_lib.gnutls_handshake.argtypes = [_p]
_lib.gnutls_handshake_set_timeout.argtypes = [_p, ctypes.c_uint]
_lib.gnutls_record_recv.argtypes = [_p, ctypes.c_void_p, ctypes.c_size_t]
_lib.gnutls_record_recv.restype = ctypes.c_ssize_t
_lib.gnutls_record_send.argtypes = [_p, ctypes.c_void_p, ctypes.c_size_t]
_lib.gnutls_record_send.restype = ctypes.c_ssize_t
_lib.gnutls_bye.argtypes = [_p, ctypes.c_int]
_lib.gnutls_deinit.argtypes = [_p]
_lib.gnutls_error_is_fatal.argtypes = [ctypes.c_int]
_lib.gnutls_strerror.argtypes = [ctypes.c_int]
_lib.gnutls_strerror.restype = ctypes.c_char_p


class TlsError(Exception):
    pass


def _check(ret, what):
    if ret < 0:
        raise TlsError("%s: %s" % (what, _lib.gnutls_strerror(ret).decode()))
    return ret


class _Raw(io.RawIOBase):
    """The session as a raw stream; reads end at the peer's close."""

    def __init__(self, conn):
        self._conn = conn

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, b):
        return self._conn.recv_into(b)

    def write(self, b):
        return self._conn.send(bytes(b))


class TlsConnection:
    def __init__(self, session, sock):
        self._session = session
        self._sock = sock

    def recv_into(self, b):
        buf = (ctypes.c_char * len(b)).from_buffer(b)
        while True:
            n = _lib.gnutls_record_recv(self._session, buf, len(b))
            if n in (GNUTLS_E_AGAIN, GNUTLS_E_INTERRUPTED):
                continue
            if n == GNUTLS_E_PREMATURE_TERMINATION or (n < 0 and _lib.gnutls_error_is_fatal(n)):
                return 0  # the peer went away: end of stream, as a closed socket reads
            if n < 0:
                continue
            return n

    def send(self, data):
        view = memoryview(data)
        sent = 0
        while sent < len(view):
            chunk = bytes(view[sent:])
            n = _lib.gnutls_record_send(self._session, chunk, len(chunk))
            if n in (GNUTLS_E_AGAIN, GNUTLS_E_INTERRUPTED):
                continue
            _check(n, "send")
            sent += n
        return sent

    def makefile(self, mode, buffering=-1):
        raw = _Raw(self)
        size = io.DEFAULT_BUFFER_SIZE if buffering is None or buffering < 0 else max(buffering, 1)
        return io.BufferedReader(raw, size) if "r" in mode else io.BufferedWriter(raw, size)

    def abort(self):
        """Drops the session without a closing alert, for a connection about to be reset."""
        if self._session:
            _lib.gnutls_deinit(self._session)
            self._session = None

    def close(self):
        if self._session:
            _lib.gnutls_bye(self._session, GNUTLS_SHUT_WR)
            _lib.gnutls_deinit(self._session)
            self._session = None


class GnutlsServer:
    def __init__(self, cert_file, key_file):
        self._cred = _p()
        _check(_lib.gnutls_certificate_allocate_credentials(ctypes.byref(self._cred)), "credentials")
        _check(_lib.gnutls_certificate_set_x509_key_file(self._cred, cert_file.encode(), key_file.encode(),
                                                          GNUTLS_X509_FMT_PEM), "certificate")

    def accept(self, sock, handshake_timeout_ms=10000):
        session = _p()
        _check(_lib.gnutls_init(ctypes.byref(session), GNUTLS_SERVER), "init")
        try:
            _check(_lib.gnutls_set_default_priority(session), "priority")
            _check(_lib.gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, self._cred), "credentials")
            _lib.gnutls_transport_set_int2(session, sock.fileno(), sock.fileno())
            # A client that connects and says nothing must not hold its thread for ever.
            _lib.gnutls_handshake_set_timeout(session, handshake_timeout_ms)
            while True:
                ret = _lib.gnutls_handshake(session)
                if ret >= 0:
                    break
                if _lib.gnutls_error_is_fatal(ret):
                    _check(ret, "handshake")
        except BaseException:
            _lib.gnutls_deinit(session)
            raise
        return TlsConnection(session, sock)
