// libxcrypt's crypt_rn and crypt_r for a cross target whose own libcrypt this machine cannot
// install: each call is answered by the build machine's libxcrypt, in a judge process
// (crypt_judge.py) started on the first call, so that the tests compare with the same oracle on
// every target. The kernel runs the judge natively, also when qemu-user runs the caller.
//
// Asked: "<password bytes> <setting bytes>\n", then both. Answered: "<1 when crypt_rn
// succeeded, else 0> <output bytes>\n", then the output field of libxcrypt's crypt_data.
#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Judge {
    std::FILE* to = nullptr;
    std::FILE* from = nullptr;
};

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "native crypt judge: %s\n", what);
    std::abort();
}

Judge start_judge() {
    // Closed on exec: the programs the tests start get none of the judge's pipes.
    int request[2];
    int answer[2];
    if (::pipe2(request, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0) {
        give_up("no pipe");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        give_up("cannot fork");
    }
    if (child == 0) {
        ::dup2(request[0], 0);
        ::dup2(answer[1], 1);
        ::close(request[1]);
        ::close(answer[0]);
        ::execl(PWMILL_PYTHON, PWMILL_PYTHON, PWMILL_CRYPT_JUDGE, static_cast<char*>(nullptr));
        std::fprintf(stderr, "native crypt judge: cannot run %s\n", PWMILL_PYTHON);
        ::_exit(127);
    }
    ::close(request[0]);
    ::close(answer[1]);
    return {::fdopen(request[1], "w"), ::fdopen(answer[0], "r")};
}

// libxcrypt's answer into data->output; false when crypt_rn failed.
bool ask(const char* phrase, const char* setting, crypt_data* data) {
    static std::mutex one_at_a_time;
    const std::lock_guard<std::mutex> lock(one_at_a_time);
    static const Judge judge = start_judge();
    const std::size_t phrase_size = std::strlen(phrase);
    const std::size_t setting_size = std::strlen(setting);
    std::fprintf(judge.to, "%zu %zu\n", phrase_size, setting_size);
    std::fwrite(phrase, 1, phrase_size, judge.to);
    std::fwrite(setting, 1, setting_size, judge.to);
    if (std::fflush(judge.to) != 0) {
        give_up("the judge stopped reading");
    }
    int succeeded = 0;
    std::size_t size = 0;
    if (std::fscanf(judge.from, "%d %zu", &succeeded, &size) != 2 ||
        std::fgetc(judge.from) != '\n' || size >= sizeof data->output) {
        give_up("no answer from the judge");
    }
    std::memset(data->output, 0, sizeof data->output);
    if (std::fread(data->output, 1, size, judge.from) != size) {
        give_up("a short answer from the judge");
    }
    return succeeded == 1;
}

} // namespace

extern "C" char* crypt_rn(const char* phrase, const char* setting, void* data, int size) {
    if (size < static_cast<int>(sizeof(crypt_data))) {
        return nullptr;
    }
    auto* area = static_cast<crypt_data*>(data);
    return ask(phrase, setting, area) ? area->output : nullptr;
}

// crypt_r answers libxcrypt's failure text ("*0" or "*1") where crypt_rn answers nothing.
extern "C" char* crypt_r(const char* phrase, const char* setting, crypt_data* data) {
    ask(phrase, setting, data);
    return data->output;
}
