"""The build machine's libxcrypt for the tests of a cross target without a libcrypt of its own
(native_crypt.cpp): reads "<password bytes> <setting bytes>\\n" and both, answers
"<1 when crypt_rn succeeded, else 0> <output bytes>\\n" and crypt_data's output field, until its
input ends."""
import ctypes
import sys

CRYPT_DATA_SIZE = 32768  # sizeof(struct crypt_data), its output field first

libcrypt = ctypes.CDLL("libcrypt.so.1")
libcrypt.crypt_rn.restype = ctypes.c_void_p
libcrypt.crypt_rn.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
data = ctypes.create_string_buffer(CRYPT_DATA_SIZE)
requests, answers = sys.stdin.buffer, sys.stdout.buffer
for header in iter(requests.readline, b""):
    phrase_size, setting_size = (int(field) for field in header.split())
    phrase, setting = requests.read(phrase_size), requests.read(setting_size)
    ctypes.memset(data, 0, CRYPT_DATA_SIZE)
    succeeded = libcrypt.crypt_rn(phrase, setting, data, CRYPT_DATA_SIZE) is not None
    output = data.value
    answers.write(b"%d %d\n" % (succeeded, len(output)) + output)
    answers.flush()
