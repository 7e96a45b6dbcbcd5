"""What a user's build costs: CPU time of a first build from a clean tree, the wheel, the
installed module, the CMake tree, and the import of the module from the wheel.

Run:  python benchmarks/bench_build.py [REPO]      (REPO: a checkout, default this one)

It copies the tracked files of REPO (git ls-files) to a scratch folder, so that no build tree or
ccache entry of the checkout is reused (CCACHE_DISABLE=1), builds a wheel there with pip in an
isolated environment, and installs it in a fresh venv. Comparing two commits: run it on a
checkout of each (git worktree add /tmp/old OLD && python benchmarks/bench_build.py /tmp/old).
"""
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def tree_size(path):
    return sum(p.stat().st_size for p in pathlib.Path(path).rglob("*") if p.is_file() and not p.is_symlink())


def main():
    repo = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="corvane-build-"))
    try:
        src = scratch / "src"
        files = subprocess.run(["git", "ls-files"], cwd=repo, check=True, capture_output=True, text=True).stdout.split()
        for name in files:
            target = src / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(repo / name, target)
        env = dict(os.environ, CCACHE_DISABLE="1")
        before, start = cpu_of_children(), time.perf_counter()
        subprocess.run([sys.executable, "-m", "pip", "wheel", "--quiet", "--no-deps", "--wheel-dir",
                        str(scratch / "wheel"), str(src)], check=True, env=env)
        cpu, wall = cpu_of_children() - before, time.perf_counter() - start
        wheel = next((scratch / "wheel").glob("corvane_core-*.whl"))
        with zipfile.ZipFile(wheel) as z:
            module = max((i for i in z.infolist() if i.filename.endswith(".so")), key=lambda i: i.file_size)
        build_trees = [p for p in (src / "build").iterdir() if p.is_dir()] if (src / "build").is_dir() else []
        subprocess.run([sys.executable, "-m", "venv", str(scratch / "venv")], check=True)
        py = scratch / "venv" / "bin" / "python"
        subprocess.run([str(py), "-m", "pip", "install", "--quiet", str(wheel)], check=True)
        imports = []
        for _ in range(5):
            out = subprocess.run([str(py), "-c", "import time; t = time.perf_counter(); import corvane_core; "
                                  "print(time.perf_counter() - t)"], cwd=scratch, check=True,
                                 capture_output=True, text=True).stdout
            imports.append(float(out))
        print(f"repository:          {repo}")
        print(f"first build:         {cpu:.0f} s of CPU time, {wall:.0f} s of wall time "
              f"({os.cpu_count()} cores; pip wheel, isolated, no ccache)")
        print(f"wheel:               {wheel.stat().st_size / 1e6:.1f} MB ({wheel.name})")
        print(f"module:              {module.file_size / 1e6:.1f} MB ({module.filename})")
        for tree in build_trees:
            print(f"CMake tree:          {tree_size(tree) / 1e6:.0f} MB ({tree.relative_to(src)})")
        print(f"import corvane_core: {min(imports) * 1e3:.1f} ms (best of 5, fresh process)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
