#include "run/sequencer.h"

#include <cerrno>

#include "common/fatal_error.h"
#include "platform/process.h"

void TargetLines::Add(bool toErr, std::string_view text) {
  if (text.empty()) return;
  if (!pieces_.empty() && pieces_.back().toErr == toErr)
    pieces_.back().text.append(text);
  else
    pieces_.push_back(Piece{toErr, std::string(text)});
}

void TargetLines::WriteTo(StandardStreams streams) const {
  for (const Piece& piece : pieces_) (piece.toErr ? streams.err : streams.out).Write(piece.text);
}

Sequencer::Sequencer(CommandRunner& runner, StandardStreams streams, SequencerOptions options)
    : runner_(runner), streams_(streams), options_(std::move(options)) {
  if (options_.slots < 1) options_.slots = 1;
  if (Captured()) {
    brokenPipe_.emplace();
    runner_.RunAtOnce(static_cast<std::size_t>(options_.slots));
  }
}

std::size_t Sequencer::MostHanded() const {
  const std::size_t slots = static_cast<std::size_t>(options_.slots);
  // Commands handed beyond those that run start the moment a slot frees,
  // without waiting for this thread. Not under -Q, where a command that
  // reached the threshold must be judged before the next one starts; not
  // while a command started here runs, which the runner does not count
  // among its slots.
  if (!Captured() || options_.quitThreshold != 0 || directRunning_ > 0) return slots;
  return 2 * slots;
}

std::size_t Sequencer::MostAtOnce(std::size_t freeDescriptors) {
  constexpr std::size_t kPerCommand = 4;  // two pipes, two spill files
  constexpr std::size_t kKept = 16;       // the -o file, directories, the pipes of a start
  return freeDescriptors > kKept + kPerCommand ? (freeDescriptors - kKept) / kPerCommand : 1;
}

void Sequencer::CheckBrokenPipe() {
  if (!brokenPipe_ || !brokenPipe_->Holding() || !(streams_.out.BrokenPipe() || streams_.err.BrokenPipe())) return;
  runner_.EndAll();
  while (runner_.Running() > 0) TakeEnd();
  DieOfBrokenPipe();
}

int Sequencer::StartWhenPossible(JobId job, const Command& command, bool alongside) {
  for (;;) {
    int error = alongside ? runner_.StartAlongside(job, command) : runner_.Start(job, command, Captured());
    bool wanting = error == EMFILE || error == ENFILE || error == EAGAIN;
    if (!wanting || runner_.Running() == 0) return error;
    // A command that ends gives back what this one lacks.
    TakeEnd();
    Check();
    WriteFinished();
    Check();
  }
}

void Sequencer::Write(TargetLines lines) {
  if (lines.empty()) return;
  if (queue_.empty()) {
    lines.WriteTo(streams_);
    return;
  }
  Item item;
  item.lines = std::move(lines);
  queue_.push_back(std::move(item));
}

void Sequencer::Report(std::string_view text) {
  TargetLines lines;
  lines.Err(text);
  Write(std::move(lines));
}

bool Sequencer::TakeEnd() {
  std::optional<JobEnd> end = runner_.WaitForEnd();
  if (!end) return false;
  // Every other end known by now too, so that finished targets are written
  // as soon as those before them are.
  do {
    File(std::move(*end));
    end = runner_.WaitForEnd(false);
  } while (end);
  return true;
}

void Sequencer::File(JobEnd end) {
  for (auto at = queue_.begin(); at != queue_.end(); ++at) {
    Item& item = *at;
    if (item.job == end.job) {
      // A command an interrupt kept from starting leaves nothing behind, as
      // one never handed on.
      if (end.notStarted) {
        if (item.direct) --directRunning_;
        queue_.erase(at);
        break;
      }
      if (item.direct) --directRunning_;
      item.end = std::move(end);
      item.ended = true;
      // A walked entry's failure stops what has not started, wherever it
      // stands in the queue.
      if (judging_ && item.verdict.endsRun && options_.quitThreshold != 0 &&
          item.end.status >= options_.quitThreshold)
        failureEnded_ = true;
      break;
    }
  }
}

void Sequencer::WriteFinished() {
  while (!queue_.empty() && (!queue_.front().job || queue_.front().ended)) {
    Item& item = queue_.front();
    if (!item.linesWritten) item.lines.WriteTo(streams_);
    if (item.job) {
      const Item& job = item;
      if (!job.end.startFailure.empty()) {
        streams_.err.Write(StartFailureReport(options_.programName, job.started, job.end.startFailure));
      } else if (job.end.output) {
        // The command's output after everything written before it.
        streams_.out.Flush();
        job.end.output->out().WriteTo(streams_.out);
        streams_.out.Flush();
        job.end.output->err().WriteTo(streams_.err);
        ReportLoss(job);
      }
      CheckBrokenPipe();
      if (judging_ && options_.quitThreshold != 0 && job.end.status >= options_.quitThreshold) {
        if (!job.verdict.endsRun)
          addedStatus_ += 7;
        else if (!firstFailure_)
          firstFailure_ = job.verdict.name;
      }
    }
    queue_.pop_front();
  }
}

void Sequencer::ReportLoss(const Item& item) {
  int lost = item.end.output->out().Lost() != 0 ? item.end.output->out().Lost() : item.end.output->err().Lost();
  if (lost == 0) return;
  const std::string& name = item.verdict.name.empty() ? item.started : item.verdict.name;
  streams_.err.Write(options_.programName + ": " + name + ": output of the command lost: " + ErrorText(lost) + "\n");
  if (!lostOutput_) {
    lostOutput_ = name;
    lostFirst_ = !firstFailure_;
  }
}

void Sequencer::EndWithFailure() {
  // Commands that were already running ran: they are waited for and written.
  runner_.StartNoMore();
  while (runner_.Running() > 0) TakeEnd();
  WriteFinished();
  // Whichever came first in target order ends the run.
  if (lostOutput_ && (!firstFailure_ || lostFirst_)) ErrorExit(ReturnCode::kWrite, *lostOutput_);
  ErrorExit(ReturnCode::kExecution, firstFailure_.value_or(std::string()));
}

void Sequencer::Check() {
  if (Interrupted()) throw InterruptedRun();
  if (judging_ && (firstFailure_ || failureEnded_ || lostOutput_)) EndWithFailure();
}

bool Sequencer::Run(TargetLines& lines, const Command& command, TargetVerdict verdict, bool mayRefuse) {
  Check();
  // Finished output waits for the slowest earlier command; the queue is
  // kept short so that what waits stays bounded.
  while (queue_.size() >= MostHanded() + static_cast<std::size_t>(options_.slots)) {
    TakeEnd();
    Check();
    WriteFinished();
    Check();
  }
  // A start made here runs beside the runner's slots: no more may be
  // handed then than slots.
  const bool alongside = Captured() && !mayRefuse;
  while (!alongside && runner_.Running() >= static_cast<std::size_t>(options_.slots)) {
    TakeEnd();
    Check();
    WriteFinished();
    Check();
  }
  Item item;
  item.job = nextJob_++;
  item.verdict = std::move(verdict);
  if (!Captured()) {
    // The command writes to our own streams: everything before it goes out
    // first.
    WriteFinished();
    lines.WriteTo(streams_);
    lines = TargetLines();
    item.linesWritten = true;
    streams_.out.Flush();
  }
  // A start that may be refused is made here, so that the refusal is known
  // at once; any other may be made on a starter thread.
  if (int error = StartWhenPossible(*item.job, command, alongside); error != 0) {
    if (mayRefuse && error == E2BIG) return false;
    item.ended = true;
    item.end.job = *item.job;
    item.end.status = -1;
    item.end.startFailure = ErrorText(error);
  } else if (!alongside && Captured()) {
    item.direct = true;
    ++directRunning_;
  }
  item.started = StartedName(command);
  item.lines = std::move(lines);
  lines = TargetLines();
  queue_.push_back(std::move(item));
  while (runner_.Running() >= MostHanded()) {
    TakeEnd();
    Check();
    WriteFinished();
    Check();
  }
  WriteFinished();
  Check();
  return true;
}

int Sequencer::Finish() {
  while (runner_.Running() > 0) {
    TakeEnd();
    Check();
    WriteFinished();
  }
  WriteFinished();
  Check();
  // Every command has ended: a pipe nobody reads ends the run by SIGPIPE
  // from here on, at once, as it does one at a time.
  if (brokenPipe_) {
    CheckBrokenPipe();
    brokenPipe_.reset();
  }
  return addedStatus_;
}

void Sequencer::Abandon(bool interrupt) {
  if (interrupt) runner_.StopAll();
  runner_.StartNoMore();
  judging_ = false;
  while (runner_.Running() > 0) TakeEnd();
  WriteFinished();
}
