"""A progress bar for the `progress` callbacks of long calls (calculate_dose_map, BuildupFit and the plots):

    cc.calculate_dose_map(shields, source, points, progress=corvane.progress_bar("map"))

The callback is called with (done, total) on the calling thread; the bar is tqdm's when tqdm is
installed, else a plain text bar on standard error.
"""
import sys
import time


class ProgressBar:
    """A callable progress(done, total) that draws a bar, and closes it when done == total."""

    def __init__(self, description="", file=None, use_tqdm=None, min_interval_s=0.5):
        self.description = description
        self.file = file
        self.min_interval_s = min_interval_s
        self._tqdm_class = None
        if use_tqdm is None or use_tqdm:
            try:
                from tqdm import tqdm
                self._tqdm_class = tqdm
            except ImportError:
                if use_tqdm:
                    raise ImportError("progress_bar(use_tqdm=True) needs tqdm: pip install tqdm") from None
        self._bar = None
        self._last_draw = 0.0
        self._closed = False

    def __call__(self, done, total):
        if self._closed:
            return
        if self._tqdm_class is not None:
            if self._bar is None:
                self._bar = self._tqdm_class(total=total, desc=self.description or None, file=self.file)
            self._bar.update(done - self._bar.n)
        else:
            now = time.monotonic()
            if done < total and now - self._last_draw < self.min_interval_s:
                return
            self._last_draw = now
            self._draw(done, total)
        if done >= total:
            self.close()

    def _draw(self, done, total, width=30):
        out = self.file or sys.stderr
        fraction = done / total if total else 1.0
        filled = int(round(width * fraction))
        label = f"{self.description}: " if self.description else ""
        out.write(f"\r{label}[{'#' * filled}{'.' * (width - filled)}] {100 * fraction:5.1f}% ({done}/{total})")
        out.flush()

    def close(self):
        """Ends the bar (a new line after the plain bar); later calls draw nothing."""
        if self._closed:
            return
        self._closed = True
        if self._bar is not None:
            self._bar.close()
        elif self._last_draw:
            (self.file or sys.stderr).write("\n")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def progress_bar(description="", file=None, use_tqdm=None):
    """A progress(done, total) callback that shows a bar: tqdm's when installed (use_tqdm=None,
    the default, or True to require it), else a plain text bar on `file` (standard error)."""
    return ProgressBar(description, file, use_tqdm)
