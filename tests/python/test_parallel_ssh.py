# SPDX-License-Identifier: MIT
"""The GNU parallel recipe over ssh, across two logins to an sshd of this machine that the test
starts on 127.0.0.1 with throwaway keys: its output is that of one local reelscan-batch run."""

import os
import pathlib
import pwd
import shutil
import subprocess

import pytest

from conftest import BATCH, SOURCE_DIR, batch_output, free_port, wait_for_port

SSHD = "/usr/sbin/sshd"
RECIPE = SOURCE_DIR / "examples/engines/parallel_ssh.sh"


@pytest.fixture(scope="module")
def ssh_config(daemons, tmp_path_factory):
    """An ssh client configuration naming two hosts, node1 and node2: logins to the test's sshd.
    The sessions find the built reelscan-batch first on their PATH."""
    if not os.access(SSHD, os.X_OK):
        pytest.skip(f"{SSHD} is not installed (Debian: openssh-server)")
    if not shutil.which("parallel"):
        pytest.skip("GNU parallel is not installed (Debian: parallel)")
    folder = tmp_path_factory.mktemp("ssh")
    for key in ("host_key", "user_key"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "reelscan test",
                        "-f", folder / key], check=True, timeout=60)
    shutil.copy(folder / "user_key.pub", folder / "authorized_keys")
    port = free_port()
    user = pwd.getpwuid(os.getuid()).pw_name
    batch_dir = pathlib.Path(BATCH).parent
    (folder / "sshd_config").write_text(f"""\
ListenAddress 127.0.0.1
Port {port}
HostKey {folder}/host_key
PidFile {folder}/sshd.pid
AuthorizedKeysFile {folder}/authorized_keys
AllowUsers {user}
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PrintMotd no
SetEnv PATH={batch_dir}:/usr/bin:/bin
""")
    sshd = daemons.start("sshd", [SSHD, "-D", "-e", "-f", folder / "sshd_config"])
    if not wait_for_port(port, sshd):
        log = daemons.log("sshd")
        if sshd.poll() is not None and "privilege separation" in log:
            pytest.skip(f"sshd cannot start here: {log.strip()}")
        pytest.fail(f"sshd did not listen on port {port}:\n{log}")
    (folder / "ssh_config").write_text(f"""\
Host node1 node2
  HostName 127.0.0.1
  Port {port}
  User {user}
  IdentityFile {folder}/user_key
  IdentitiesOnly yes
  IdentityAgent none
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  GlobalKnownHostsFile /dev/null
  BatchMode yes
  LogLevel ERROR
""")
    return folder / "ssh_config"


def test_recipe_across_two_logins_gives_the_output_of_one_local_run(ssh_config, movies, tmp_path):
    names = "".join(f"{path}\n" for path in [*movies, tmp_path / "missing.qmv"])
    (tmp_path / "hosts.txt").write_text("node1\nnode2\n")
    env = dict(
        os.environ,
        HOSTS=str(tmp_path / "hosts.txt"),
        NAMES="5",
        PARALLEL_SSH=f"ssh -F {ssh_config}",
        PARALLEL_HOME=str(tmp_path / "parallel"),
        # Read by parallel as options: a log naming the host of each run.
        PARALLEL=f"--joblog {tmp_path / 'runs.log'}",
    )
    run = subprocess.run(["sh", RECIPE], input=names, capture_output=True, text=True,
                         timeout=120, env=env)
    # Failed movies are lines, not failed runs.
    assert run.returncode == 0, run.stderr
    assert run.stdout == batch_output([line for line in names.splitlines()])
    runs = (tmp_path / "runs.log").read_text().splitlines()[1:]
    assert len(runs) == 2
    assert {fields.split("\t")[1] for fields in runs} == {"node1", "node2"}
