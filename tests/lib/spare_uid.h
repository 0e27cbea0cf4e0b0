// SPDX-License-Identifier: MIT
// A uid that no process has, for a test that runs programs as another
// user: this suite's alone while it is held, as RLIMIT_NPROC counts a
// uid's processes machine-wide.
#ifndef SPARE_UID_H
#define SPARE_UID_H

struct spare_uid {
    unsigned uid = 0;
    // The first from 54321 on that no process has and no other suite on
    // this machine holds, in clean roots too; throws where there is none.
    spare_uid();
    spare_uid(const spare_uid &) = delete;
    spare_uid &operator=(const spare_uid &) = delete;
    ~spare_uid();

  private:
    int lock = -1;
};

#endif
