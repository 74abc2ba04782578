/* The farming protocol as a model for SPIN: every interleaving of a small farm.

   What it is: the main thread (init: the hiring, PrintWhileEmploying's drains with their budget,
   which may stop them before any turn, WaitForWorkers and its drains, the ordered merge, a
   console that may fail, the release of the farmer) and W workers (proctype Worker: the count-in,
   the hand-outs, the room, the reports, the count-out), over the state the code shares between
   them: the ticket (FTicket, taken in runs of chunks) and FHandedOut and FHandOutEnded, each
   worker's run, the worker count with its hiring hold, one channel of
   lines per worker (its blocks, arming, hand-backs, FOwnerWaits and room event), the merge's list
   and waiting channels, the drain state, the done and message events (manual reset;
   WaitForEither lets the done event win), and the kept thread failure. Every step says in a
   comment which function of src/farming (or of the platform and the main flow) it stands for:
   TFarmer's for the hand-out and the count, TProgress's for the records, the wake-ups, the room
   and the drains, and TLineChannel's and TLineMerge's beneath them. docs/PROTOCOL.md has the
   road of a line, the arguments the model cannot make, and the code test that guards each
   property and planted fault.
   Each chunk k, worth k + 1, gives two lines in its taker's channel: its hand-out line (tagged
   with k) and its report.

   Configuration (spin -D...): W workers (1..3), C chunks (1..4), BL lines a block holds (1..3),
   FAILS failures a run may have (default 1; 0 for none), RUN the longest run of chunks a hand-out
   takes (default 2; a run of n needs room for 2n - 1 lines in a block, so runs of two need
   BL = 3: with BL = 1 or 2 every run is one chunk, as the hand-out was before runs). A channel
   holds at most LIM = 2 blocks while a drain is expected (the least blockLimit the code takes;
   its first threads get 8, a crowd 2), so with BL = 1 a channel holds two lines, with BL = 2
   four, with BL = 3 six. A run may have one of
   these failures, at any of its places: a worker fails at the start of GetWork (its record or a
   block cannot be made), between its ticket and its hand-out line, or before its report (after
   its share of the total); a thread cannot be created while the main flow employs; a console
   write fails, while employing or while waiting. A failure of the main flow ends the process
   (std::_Exit after the report), which ends the workers' steps.

     spin -a -DW=3 -DC=4 -DBL=1 farm.pml && cc -O2 -DSAFETY -DCOLLAPSE -o pan pan.c && ./pan -E -m1000000

   (-E: the watch process below stands for pan's check of end states.) tests/model/run_model.py
   runs every configuration and every planted fault; CTest runs it (label "model").

   Properties, each an assertion named where it stands:
   - EndsFinishedOrReported (proctype Watch): no state without a move but the end of a finished run
     or of the process after a report: no deadlock, no thread waiting for good, and a run whose
     worker failed ends with the failure taken instead of a total.
   - EveryLineOnce, ExactTotal (waitDone): in a finished run every line was written, each once (a
     record is taken once, as its channel's read position moves on), and the total is
     C * (C + 1) / 2.
   - LinesInOrder (readRecords): hand-out lines go out in chunk order (the merge's next chunk), and
     each report after its chunk's hand-out line.
   - NoTouchAfterRelease (TOUCH): no worker touches the farmer once the main flow has released it.
   - NoWaitOnceGone (waitForRoom): no owner goes to sleep for room, its room event not set, once a
     SetDrainState(Gone) has let the waiting owners go.
   - NoWaitHoldingChunk (waitForRoom): no owner waits for room while it holds a chunk whose hand-out
     line is not queued (the chunk at hand, or one of its run not begun yet): the merge would wait
     on it.
   - NoLineUnannounced (checkAnnounced): whenever the main thread sleeps in WaitForEither with
     neither event set, every owed line that a drain could take now has been written. A line is
     owed once its thread has finished the wake-up after a barrier that covers it (GetWork,
     MakeRoom), or once its look took the arming and listed the channel, and every line of a
     thread once it has begun UnregisterWorker; it could be taken when its channel predecessors
     and every earlier chunk's hand-out line are owed. Checked when the main thread goes to sleep
     and after every step that owes a line while it sleeps. A line that only waits for another
     worker's line or for the done event breaks it.
   - EveryRunEnds (the progress search: spin -DPROGRESS, cc -DNP, pan -l): no run goes on forever.
     Every run of the model is finite, so no state is marked as progress and any cycle is
     reported: a thread that spins, or two that keep each other busy, while the others wait.
     -DPROGRESS leaves out the watch process, whose timeout has no meaning in that search.

   Planted faults (-D...), each of which the search must report (run_model.py says which property):
     COUNT_REREAD            The count-out (TWorkerCount::CountOut, for UnregisterWorker) decides
                             on a second read of the count, not on its own decrement's result.
     NO_ROOM_EVENT           HandBack never sets the owner's room event.
     ARM_AFTER_LOOK          TLineMerge::Drain arms a channel after its look.
     RESERVE_AFTER_TICKET    GetWork makes room after it has taken its ticket. In today's protocol
                             only NoWaitHoldingChunk fails: the wait is for a drain that comes.
     NO_WAKE_IN_UNREGISTER   UnregisterWorker neither publishes nor looks.
     NO_SECOND_LOOK          WaitForRoom sleeps without looking again after it said that it waits.
     HOLD_GOES_AT_ONCE       EndHiring lets the hiring hold go without the expected workers.
     SPIN_FOR_ROOM           WaitForRoom spins on the room event instead of sleeping: only the
                             progress search reports it (EveryRunEnds).
   and the code before the faults this model found:
     NO_WAKE_FOR_ROOM        a thread waits for room without first making its lines seen.
     STOP_ONLY_AFTER_A_WAKE  WaitForWorkers looks for a kept failure only after a wake-up.
   and a fault of the drain's budget:
     WAIT_THOUGH_DUE         WaitForWorkers waits though a drain while employing stopped at its
                             budget with a channel's turn come.
   and faults of the hand-out in runs:
     RUN_OUT_OF_ORDER        a run's chunks are begun from its last: its hand-out lines stand in
                             its channel against chunk order, and the merge waits for good.
     RUN_ROOM_FOR_ONE        a run reserves room for its first line only: a report in the middle
                             of the run waits for room while the run's next chunk has no line.

   Steps. SPIN explores the interleavings of atomic steps, sequentially consistent. A step here is
   one atomic action of the code, or a run of them that the other threads cannot tell apart from
   one (the extra interleavings of a split would only add a wake-up for nothing, a listing that
   the next drain finds empty, or move a drain earlier or later):
   - A drain (FlushMessages: the reset, the list taken, each channel armed and drained, the heap,
     the write) is one step. Each channel is armed before its look, so a worker's step between the
     two either listed the channel again or is seen by the look; lines written or not touch
     nothing a worker reads; that the console may block is the main thread's next step coming
     late. With ARM_AFTER_LOOK the look and the arming are steps of their own.
   - A hand-out (the FHandOutEnded and FHandedOut looks, the room for the run, the run taken from
     the ticket, the line, Publish and the look at the arming, List and the Set of
     FMessageEvent) is one step, as is the hand-out of a run's next chunk (the looks, the line and
     the rest, without room or ticket) and a report (AddToTotal, the room, the line, the look). A
     drain between the line and the look would only list the channel once more; the ticket orders
     only hand-outs, and the chunk's line follows it (a failure between them is a step's choice);
     between the push that finds the list empty and its Set, a drain that took the list would
     leave a wake-up for nothing. The run's length is any the room allows, up to RUN: the
     timing's choice and the end's cap (a 2W-th of what is left) only make it shorter.
   - CountIn shares the first GetWork's step: while the worker is expected, the hold keeps every
     count-out above 0. EndHiring is one step for the same reason. A failure, KeepFailure and
     UnregisterWorker's wake-up share a step; the count-out is one of its own, and so is the
     second read of COUNT_REREAD.
   - WaitForRoom's reset, FOwnerWaits and its second look are one step, as is a HandBack (within
     its drain): the four steps of that pair are sequentially consistent, so that they have one
     order, and the model takes each side as one; the first look at FHandedBack (ObtainBlock) is
     a step before it, and NO_SECOND_LOOK leaves out the second.
   - The end of a run after a failure of the main flow (~THiring, ~TDraining, Abandon) is one step.

   Weaker than sequentially consistent in the code, and why each is enough:
   - TLineChannel::Put's store of a block's fill and Reserve's link to the next block are release
     stores; Drain reads them with acquire loads. So the drainer sees an owner's records whole and
     in order, and nothing beyond what a barrier or a listing showed it is sure: see() lets each
     look take any prefix of the owner's later stores, and the others only after the next Publish
     or List.
   - AddMessage's look (WakeDrainer(IfSeen)) follows the line's release store: the store may pass
     the look, so the look may miss an arming whose drain misses the line. The model keeps such a
     line unseen (vst) until the thread's next barrier; it is then owed. Only GetWork, MakeRoom
     and UnregisterWorker must publish (they do, with Publish's sequentially consistent
     fetch_add), and that is what NO_WAKE_IN_UNREGISTER and NO_WAKE_FOR_ROOM break.
   - Disarm's exchange (acq_rel) follows its sequentially consistent load: only the owner clears
     the arming, so the load decides.
   - TLineMerge::List's compare-exchange and Drain's take (acq_rel): the release shows the drain
     that takes the list every line put before the listing; the acquire puts a push that finds the
     list empty after the take that emptied it, and so after the reset before that take.
   - FTicket's compare-exchange (relaxed): an atomic step is all a run needs; the values it points
     to were written before the threads began. The run itself is the thread's own.
   - FHandedOut and FHandOutEnded (relaxed): a thread may see them late, which only lets it take
     one more run, or one more chunk of its run; the model lets it take runs while chunks remain,
     and takes no chunk once the hand-out has ended.
   - ObtainBlock's FHandedBack.exchange (acquire) takes the blocks a sequentially consistent
     compare-exchange handed back; its load of FDrainState (acquire) may miss Gone, as in the
     model; WaitForRoom's sequentially consistent look does not, and once that look has seen Gone
     the thread's later loads see it too (sawGone: else the model would loop between the two).
   - FOwnerWaits.store(false) after the wait (relaxed): seen late, it costs a room event that the
     next WaitForRoom resets first.
   - TAtomicCounter's increments and decrements (acq_rel) decide on their own results only.
   - The kept failure (acquire and release): what a worker did before KeepFailure is visible to the
     main thread once it has seen the failure, or the event set after it.
   - The shares of the total are plain fields, read after the done event, which the count-out's
     release and the event's lock order after the last add.
   The events are a mutex and condition variable each (POSIX) or the system's (Windows): each Set,
   Reset and wait is one step.

   Not in the model: orders that sequential consistency rules out for the sequentially consistent
   steps (docs/PROTOCOL.md says why the code keeps them so); lines of different lengths, lines longer
   than a block, and channels of more than LIM blocks; the writes a drain makes when it has gathered
   a whole write block, and its pause to let lines gather; a failed Set, Reset or wait of an event;
   two failures in one run unless FAILS says so; the value a thread identifier has
   after its thread has ended. */

#ifndef W
#define W 2
#endif
#ifndef C
#define C 2
#endif
#ifndef BL
#define BL 1
#endif
#ifndef FAILS
#define FAILS 1
#endif
/* The longest run of chunks a hand-out takes; a run also holds no more lines than a block (its
   room, 2n - 1 lines, is reserved before it is taken and must fit in the tail and one spare
   block, as the code caps it), so runs of 2 need BL >= 3. */
#ifndef RUN
#define RUN 2
#endif
/* The most blocks a channel holds while a drain is expected: the least blockLimit the code takes. */
#define LIM 2

#define NONE 255
#define EXPECTED 0 /* TDrainState */
#define RUNNING 1
#define GONE 2
#define EMPLOYING 0 /* the stretch of the main flow that a drain belongs to */
#define WAITING 1

/* A channel's stores, in the order its owner makes them: the first block (made with the channel),
   then BL lines, a link to the next block, BL lines, and so on. s stores hold BLOCKS(s) blocks and
   LINES(s) lines; the tail block is full when the last store was a block's last line. */
#define BLOCKS(s) (((s) + BL) / (BL + 1))
#define LINES(s) ((s) - BLOCKS(s))
#define TAILFULL(s) ((s) % (BL + 1) == 0)
/* The lines the tail block still has room for. */
#define TAILFREE(s) (BLOCKS(s) * BL - LINES(s))

/* The lines of channel w that must reach the main thread without anything else happening: what
   its owner has published, and every line once it has begun to count itself out. */
#define OWED(w) (out[w] -> LINES(st[w]) : LINES(vst[w]))

/* NoTouchAfterRelease: every step of a worker that touches the farmer. */
#define TOUCH assert(!released)
/* A worker has no step once the process has ended. */
#define STEP !exited; TOUCH
/* One of the failures this run may still have: the worker's failure is kept at once
   (TThread::KeepFailure runs before the registration counts the worker out). */
#define FAIL (fails > 0) -> fails--; kept = true; total = 0
#define FAILS_LEFT (fails > 0) -> fails--

/* ---- TFarmer ---- */
byte ticket;              /* FTicket, in chunks; it stays at C once past the end */
bool handedOut;           /* FHandedOut */
bool ended;               /* FHandOutEnded: a stop, which ends the runs too */
byte drain = EXPECTED;    /* FDrainState */
bool dueLeft;             /* a waiting channel's turn has come: a drain stopped at its budget */
bool doneEv;              /* FDoneEvent */
bool msgEv;               /* FMessageEvent */
short running;            /* TWorkerCount::FRunning */
short expected;           /* TWorkerCount::FExpected */
byte total;               /* the threads' shares of the total, added up */
bool kept;                /* a thread failure is kept (ThreadFailureKept) */
byte fails = FAILS;       /* the failures this run may still have */

/* ---- TLineChannel, one per worker, w ---- */
byte st[W];               /* the owner's stores so far (FTail, FTailFill, each TBlock::Filled and Next) */
byte vst[W];              /* how many of them the drainer is sure to see at its next look */
bool armed[W];            /* FArmed */
byte held[W];             /* FBlocksHeld */
byte spare[W];            /* FSpare */
byte back[W];             /* FHandedBack */
bool ownerWaits[W];       /* FOwnerWaits */
bool room[W];             /* FRoomEvent */
byte passed[W];           /* the blocks the drainer has moved past: its head block is the next */
byte rd[W];               /* the lines the drainer has taken (FHeadRead) */
byte blockedAt[W];        /* FBlockedAt, and the merge's heap: the chunk the channel waits at */

/* ---- TLineMerge ---- */
byte listed;              /* FListed: a set (bit w for channel w), see flush */
byte nextChunk;           /* FNextChunk */

/* ---- for the properties ---- */
byte owner[C];            /* the worker that took each chunk (NONE: not taken yet) */
byte pos[C];              /* the chunk's place among its taker's chunks, by its hand-out line */
bool out[W];              /* the worker has begun UnregisterWorker */
bool holding[W];          /* the worker holds a chunk whose hand-out line is not queued yet (one
                             of its run's, or the one at hand) */
bool inWait[W];           /* the worker sleeps in WaitForRoom */
bool mainWaiting;         /* the main thread is in its WaitForEither */
bool goneDone;            /* a SetDrainState(Gone) has let every waiting owner go */
bool released;            /* the main flow has released the farmer */
bool exited;              /* the main flow has failed: the process ends (std::_Exit) */
byte written;             /* lines written to the console */

/* Scratch of single steps: no part of the state. */
hidden byte lk;
hidden byte lkind;
hidden byte ln;
hidden byte ci;
hidden byte cn;
hidden byte cprog;
hidden byte cr[W];
hidden byte need;         /* the lines of room a run needs */

/* Line j of channel c: the (j/2)-th chunk that its owner began, its hand-out line (lkind 0) or
   its report (lkind 1). */
inline lineOf(c, j) {
  lkind = (j) % 2;
  ln = (j) / 2;
  lk = 0;
  do
  :: lk < C && owner[lk] == c && pos[lk] == ln -> break
  :: lk < C && !(owner[lk] == c && pos[lk] == ln) -> lk++
  :: else -> break
  od;
  assert(lk < C)
}

/* NoLineUnannounced: when the main thread sleeps in its wait with neither event set, a drain run
   now over the owed lines alone would take nothing: every owed line whose channel predecessors and
   earlier hand-out lines are owed has been written. */
inline checkAnnounced() {
  d_step {
    if
    :: mainWaiting && !doneEv && !msgEv ->
       cn = nextChunk;
       ci = 0;
       do
       :: ci < W -> cr[ci] = rd[ci]; ci++
       :: else -> break
       od;
       cprog = true;
       do
       :: cprog ->
          cprog = false;
          ci = 0;
          do
          :: ci < W ->
             do
             :: cr[ci] < OWED(ci) ->
                lineOf(ci, cr[ci]);
                if
                :: lkind == 0 && lk != cn -> break
                :: else ->
                   if
                   :: lkind == 0 -> cn++
                   :: else
                   fi;
                   cr[ci]++;
                   cprog = true
                fi
             :: else -> break
             od;
             ci++
          :: else -> break
          od
       :: else -> break
       od;
       ci = 0;
       do
       :: ci < W -> assert(cr[ci] == rd[ci]); ci++
       :: else -> break
       od
    :: else
    fi
  }
}

/* TProgress::WakeDrainer's look: TLineChannel::Disarm; when it took the arming, TLineMerge::List
   (whose release shows the drain that takes the list everything put before) and, when the list was
   empty, FMessageEvent.Set(). */
inline look(w) {
  d_step {
    if
    :: armed[w] ->
       armed[w] = false;
       vst[w] = st[w];
       if
       :: listed == 0 -> msgEv = true
       :: else
       fi;
       listed = listed | (1 << w)
    :: else
    fi;
    checkAnnounced()
  }
}

/* TLineChannel::ObtainBlock without its wait: take back what the drainer handed back (dropping what
   a stretch without a drainer left beyond the limit), reuse a spare block, or make one while under
   the limit or once the drain is gone (its acquire load may not see Gone yet); then the link to the
   new block (TLineChannel::Reserve: FTail->Next). got says whether a block came. */
inline takeBack(w) {
  do
  :: back[w] > 0 ->
     back[w]--;
     if
     :: held[w] > LIM -> held[w]--
     :: else -> spare[w]++
     fi
  :: else -> break
  od
}

inline obtain(w) {
  if
  :: spare[w] == 0 -> takeBack(w)
  :: else
  fi;
  if
  :: spare[w] > 0 -> spare[w]--; got = 1
  :: else ->
     if
     :: held[w] < LIM -> held[w]++; got = 1
     :: held[w] >= LIM && drain == GONE -> held[w]++; got = 1
     :: held[w] >= LIM && !sawGone -> got = 0
     fi
  fi;
  if
  :: got -> st[w]++
  :: else
  fi
}

/* TLineChannel::Reserve for the next line: room in the tail, or a block without waiting, or on to
   the wait for room. */
inline reserve(w) {
  if
  :: TAILFULL(st[w]) ->
     obtain(w);
     if
     :: got -> got = 0
     :: else -> goto roomNeeded
     fi
  :: else
  fi
}

/* TLineChannel::Reserve(size, lines) → ExtendSpare, for a run of n chunks: room for its 2n - 1
   lines (each hand-out line and every report but the last) in the tail and in spare blocks,
   obtained now (taking back what was handed back first, a block made while under the limit or
   once the drain is gone, TLineChannel::MayAddBlock, whose acquire load may not see Gone yet, as
   in obtain); got says whether the room is there. Without a wait: its first try
   (TryReserve), and again after the wait. RUN_ROOM_FOR_ONE reserves room for the run's first
   line only. */
inline reserveRun(w) {
#ifndef RUN_ROOM_FOR_ONE
  need = 2 * n - 1;
#else
  need = 1;
#endif
  if
  :: TAILFREE(st[w]) >= need -> got = 1
  :: else ->
     do
     :: takeBack(w);
        if
        :: TAILFREE(st[w]) + spare[w] * BL >= need -> got = 1; break
        :: else ->
           if
           :: held[w] < LIM -> held[w]++; spare[w]++
           :: held[w] >= LIM && drain == GONE -> held[w]++; spare[w]++
           :: held[w] >= LIM && !sawGone -> got = 0; break
           fi
        fi
     od
  fi
}

/* TFarmer::GetWork with no chunk of its run left: the room (MakeRoom) for a run of n chunks, n
   any length up to RUN that the room allows (the timing's and the end's choice), or for one
   chunk's line as before (n = 1: TLineChannel::Reserve of one line). */
inline reserveHandOut(w) {
  if
  :: n == 1 -> reserve(w)
  :: else ->
     reserveRun(w);
     if
     :: got -> got = 0
     :: else -> goto roomNeeded
     fi
  fi
}

/* TFarmer::TakeChunk: the run taken from FTicket in one compare-exchange, as long as n or what is
   left; past the end, FHandedOut and WakeDrainer(AfterBarrier). The worker holds every chunk of
   the run until its line is queued. RUN_OUT_OF_ORDER begins a run's chunks from its last. */
inline takeTicket(w) {
  t = ticket;
  if
  :: t >= C ->
     handedOut = true;
     n = 0;
     out[w] = true;
     vst[w] = st[w];
     look(w);
     rec = 0;
     goto countOutStep
  :: else
  fi;
  if
  :: n > C - t -> n = C - t
  :: else
  fi;
  ticket = t + n;
  rl = n - 1;
  need = n;
  do
  :: need > 0 -> need--; owner[t + need] = w
  :: else -> break
  od;
#ifndef RUN_OUT_OF_ORDER
  rn = t + 1;
#else
  t = t + rl;
  rn = t - 1;
#endif
  holding[w] = true
}

/* TFarmer::TakeChunk: the next chunk of the worker's run, no ticket; then its line, whose room
   TLineChannel::Put makes sure of (Reserve: in the tail, or a spare block, which the run's room
   holds; were it not there, Put would wait for it as is, without a wake-up first). */
inline takeFromRun(w) {
  t = rn;
#ifndef RUN_OUT_OF_ORDER
  rn++;
#else
  rn--;
#endif
  rl--;
  if
  :: TAILFULL(st[w]) ->
     obtain(w);
     if
     :: got -> got = 0
     :: else -> forRun = 1; goto roomObtain
     fi
  :: else
  fi;
  putHandOut(w)
}

/* TFarmer::GetWork, from TSeams::TicketTaken on: a failure before the line, or the hand-out line
   (TLineChannel::Put) and WakeDrainer(AfterBarrier): TLineChannel::Publish, then the look. */
inline putHandOut(w) {
  if
  :: FAIL; holding[w] = false; rl = 0; rn = 0; unregisterWorker(w)
  :: true
  fi;
  /* TLineChannel::Put's own Reserve: a run's room may lie in a spare block, linked now */
  if
  :: TAILFULL(st[w]) -> obtain(w); assert(got); got = 0
  :: else
  fi;
  pos[t] = LINES(st[w]) / 2;
  st[w]++;
  holding[w] = (rl > 0);
  n = 0;
  if
  :: rl == 0 -> rn = 0
  :: else
  fi;
  vst[w] = st[w];
  look(w);
  goto work
}

/* TFarmer::AddMessage: the report (TLineChannel::Put) and WakeDrainer(IfSeen): only the look. The
   line's stores may still be on their way: the drainer may not see them (vst stays). */
inline putReport(w) {
  st[w]++;
  t = 0;
  forReport = 0;
  look(w);
  goto getWork
}

/* TFarmer::UnregisterWorker, after its wake-up: TProgress::ShowLastLines' ThreadFailureKept() and
   FMessageEvent.Set(), then TWorkerCount::CountOut, decided on its own result, and FDoneEvent.Set() when it dropped the
   count below 1: the worker's last touch of the farmer. */
inline countOut(w) {
  if
  :: kept -> msgEv = true
  :: else
  fi;
  running--;
#ifndef COUNT_REREAD
  if
  :: running < 1 -> doneEv = true
  :: else
  fi;
  goto gone
#else
  goto reread
#endif
}

/* TRegistration's destructor → TFarmer::UnregisterWorker → TProgress::ShowLastLines: for a thread
   with a record, its last lines must not stay unseen: WakeDrainer(AfterBarrier); then the count-out, a step of its own.
   (After GetWork's own wake-up at the end of the chunks it would only list the channel once more,
   and is left out there.) */
inline unregisterWorker(w) {
  t = 0;
  forReport = 0;
  out[w] = true;
  if
  :: rec ->
     rec = 0;
#ifndef NO_WAKE_IN_UNREGISTER
     vst[w] = st[w];
     look(w);
#else
     checkAnnounced();
#endif
     goto countOutStep
  :: else -> countOut(w)
  fi
}

/* TWorkerCount::CountIn: FRunning.Increment(), then ReleaseHoldIfLast: FExpected.Decrement(), and
   for the last of the expected FRunning.Decrement() for the hold. While a worker is expected the
   hold keeps every count-out above 0, so nobody can tell apart its count-in and its first GetWork:
   they share a step. */
inline countIn() {
  running++;
#ifndef HOLD_GOES_AT_ONCE
  expected--;
  if
  :: expected == 0 -> running--; assert(running > 0)
  :: else
  fi
#endif
}

/* TFarmer::GetWork: FHandOutEnded (a stop: not even the chunks left in the run), then the run's
   next chunk (TakeChunk) if one is left; else FHandedOut (relaxed: seen late, but it only lets a
   thread take a run); TProgress::ThisThread, or the block for the line, may fail
   (std::bad_alloc); the run's length; MakeRoom for the run's lines before the run is taken, so
   that no thread waits while the merge waits for a line of its run. TakeChunk's look at FTicket
   before the room is left out: a thread that finds every chunk taken there goes out as it does
   after the room (takeTicket), only without the room, which no other thread would use. */
inline getWorkStep(w) {
  if
  :: ended -> holding[w] = false; rl = 0; rn = 0; unregisterWorker(w)
  :: !ended && rl > 0 -> takeFromRun(w)
  :: else
  fi;
  if
  :: handedOut -> unregisterWorker(w)
  :: FAIL; unregisterWorker(w)
  :: !handedOut || ticket < C -> rec = 1
  fi;
  n = 1;
  do
  :: n < RUN && 2 * n + 1 <= BL -> n++
  :: break
  od;
#ifndef RESERVE_AFTER_TICKET
  reserveHandOut(w);
  takeTicket(w);
#else
  takeTicket(w);
  reserveHandOut(w);
#endif
  putHandOut(w)
}

proctype Worker(byte w) {
  byte t;        /* the chunk at hand */
  bit got;       /* obtain found a block */
  bit rec;       /* the thread has its record (TProgress::ThisThread has run) */
  bit forReport; /* the room is made for the report, not for a hand-out line */
  bit sawGone;   /* WaitForRoom's look saw Gone: the thread's later loads of FDrainState see it too */
  bit forRun;    /* the room is made for the line of a chunk of the run */
  byte n;        /* the length of the run to take */
  byte rn;       /* the run's next chunk */
  byte rl;       /* the run's chunks not begun yet */

  /* TRegistration → TFarmer::RegisterWorker → TWorkerCount::CountIn, and the first GetWork */
  atomic { STEP; countIn(); getWorkStep(w) }

getWork:
  atomic { STEP; getWorkStep(w) }

work:
  /* TWorker::Execute: the chunk summed, TFarmer::AddToTotal; formatting the report may fail
     (std::bad_alloc); TFarmer::AddMessage → TProgress::MakeRoom, then the report. */
  atomic {
    STEP;
    if
    :: !kept -> total = total + t + 1
    :: else
    fi;
    if
    :: FAIL; t = 0; unregisterWorker(w)
    :: true
    fi;
    forReport = 1;
    reserve(w);
    putReport(w)
  }

roomNeeded:
#ifndef NO_WAKE_FOR_ROOM
  /* TProgress::MakeRoom: TryReserve found no room, so the thread first shows the main thread every
     line it has put (ShowLinesAndWaitForRoom), WakeDrainer(AfterBarrier): the room comes back only once the drain has read
     them. */
  atomic { STEP; vst[w] = st[w]; look(w); goto roomObtain }
#endif
roomObtain:
  /* TLineChannel::Reserve → ObtainBlock (ExtendSpare for a run's room); with the room, straight on
     to the line; a hand-out first looks at FHandOutEnded again: a stop ends the hand-out before
     it lets the waiting threads go */
  atomic {
    STEP;
    if
    :: forReport || forRun || n == 1 -> obtain(w)
    :: else -> reserveRun(w)
    fi;
    if
    :: got -> got = 0
    :: else -> goto waitForRoom
    fi;
    if
    :: forReport -> putReport(w)
    :: forRun -> forRun = 0; putHandOut(w)
    :: else
    fi;
#ifndef RESERVE_AFTER_TICKET
    if
    :: ended -> unregisterWorker(w)
    :: else
    fi;
    takeTicket(w);
#endif
    putHandOut(w)
  }
waitForRoom:
  /* TLineChannel::WaitForRoom: FRoomEvent.Reset(), FOwnerWaits.store(true), then the second look at
     FHandedBack and FDrainState; NoWaitOnceGone and NoWaitHoldingChunk where it goes to sleep. */
  atomic {
    STEP;
    room[w] = false;
    ownerWaits[w] = true;
#ifndef NO_SECOND_LOOK
    if
    :: back[w] == 0 && drain != GONE -> skip
    :: else -> sawGone = (drain == GONE); ownerWaits[w] = false; goto roomObtain
    fi;
#endif
    assert(!goneDone || room[w]);
    assert(!holding[w]);
    inWait[w] = true
  }
  /* FRoomEvent.Wait(), then FOwnerWaits.store(false) */
#ifndef SPIN_FOR_ROOM
  atomic { room[w] && !exited -> TOUCH; room[w] = false; inWait[w] = false; ownerWaits[w] = false; goto roomObtain }
#else
  do
  :: atomic { !room[w] && !exited -> TOUCH } /* the wait looks at the event again instead of sleeping */
  :: atomic { room[w] && !exited -> TOUCH; room[w] = false; inWait[w] = false; ownerWaits[w] = false; goto roomObtain }
  od;
#endif

countOutStep:
  atomic { STEP; countOut(w) }
#ifdef COUNT_REREAD
reread:
  /* the count read once more to decide */
  atomic {
    STEP;
    if
    :: running < 1 -> goto setDone
    :: else -> goto gone
    fi
  }
#endif
setDone:
  atomic { STEP; doneEv = true }
gone:
  skip
}

/* ---- the main thread ---- */

/* TLineChannel::Drain's look (FPublished, seq_cst) sees what was published before it, and its
   acquire loads may see more of the owner's stores, in their order. */
inline see(c) {
  do
  :: vst[c] < st[c] -> vst[c]++
  :: break
  od;
  skip /* a jump may not end at the d_step that follows */
}

/* TLineChannel::Drain: the records of the head block, up to a hand-out line that is not the next
   chunk's (LinesInOrder), or up to any hand-out line once the drain has spent its budget. */
inline readRecords(c) {
  do
  :: rd[c] < LINES(vst[c]) && rd[c] < (passed[c] + 1) * BL ->
     lineOf(c, rd[c]);
     if
     :: lkind == 0 && (lk != nextChunk || spent) -> blockedAt[c] = lk; break
     :: else ->
        if
        :: lkind == 0 -> assert(lk == nextChunk); nextChunk++
        :: else -> assert(lk < nextChunk)
        fi;
        rd[c]++;
        gath++
     fi
  :: else -> break
  od
}

/* TLineMerge::DrainChannel → TLineChannel::Drain: the records, and each block it has read and moved
   past handed back (HandBack: the push, then FOwnerWaits and FRoomEvent.Set()); a channel stopped
   at a later chunk waits in the heap. */
inline drainChannel(c) {
  see(c);
  d_step {
    blockedAt[c] = NONE;
    do
    :: readRecords(c);
       if
       :: blockedAt[c] == NONE && rd[c] == (passed[c] + 1) * BL && BLOCKS(vst[c]) > passed[c] + 1 ->
          passed[c]++;
          back[c]++;
#ifndef NO_ROOM_EVENT
          if
          :: ownerWaits[c] -> room[c] = true
          :: else
          fi
#endif
       :: else -> break
       fi
    od
  }
}

/* TLineMerge::DrainChannel's until: a drain while employing may have taken its budget before a
   channel, which then stops at its first turn and waits for it, due (the budget stands for a
   write block of lines; a stop after some of a channel's turns is not modelled). A drain of
   WaitForWorkers stops a channel at a write block too, but takes the turn again at once. */
inline spendBudget() {
  if
  :: from == EMPLOYING && !spent -> spent = 1
  :: true
  fi
}

/* TLineMerge::Drain: the waiting channels whose turn has come. A drain of PrintWhileEmploying
   stops once it has taken its budget of lines (a write block): here before any turn, and before
   every turn once a channel's drain has spent the budget. */
inline drainHeap() {
  do
  :: c = NONE;
     ci = 0;
     do
     :: ci < W ->
        if
        :: blockedAt[ci] == nextChunk -> c = ci
        :: else
        fi;
        ci++
     :: else -> break
     od;
     dueLeft = (c != NONE);
     if
     :: c == NONE -> c = 0; break
     :: c != NONE && from == EMPLOYING -> c = 0; break
     :: c != NONE && !spent -> drainChannel(c)
     fi
  od
}

/* TProgress::SetDrainState(Gone): the store, then TLineChannel::StopWaiting for every channel (a waiting
   owner's FRoomEvent set; for one that does not wait, the set would be reset before it is read). */
inline setGone() {
  d_step {
    drain = GONE;
    ci = 0;
    do
    :: ci < W -> room[ci] = ownerWaits[ci]; ci++
    :: else -> break
    od;
    goneDone = true
  }
}

/* After a drain: back to employing, or out of WaitForWorkers after the done event, or its next
   wait, before which a kept failure stops the run (TProgress::StopAfterFailure). */
inline afterDrain() {
  if
  :: from == EMPLOYING -> goto employ
  :: from == WAITING && sig -> goto waitDone
  :: else ->
     if
     :: !stopped && kept -> stopped = 1; handedOut = true; ended = true; setGone()
     :: else
     fi;
     mainWaiting = true;
     checkAnnounced();
     goto wait
  fi
}

/* A failure of the main flow: while employing, ~THiring ends the hiring (EndHiring); ~TDraining and
   ~TFarmerOwnership (TFarmer::Abandon → TProgress::Abandon) set the drain Gone, letting every waiting owner go, and
   Abandon ends the hand-out (FHandedOut); the farmer stays in place under the workers; RunProgram
   reports and std::_Exit ends the process. One step: the workers' steps meanwhile are cut short
   by the end of the process. */
inline mainFlowFails() {
  if
  :: from == EMPLOYING ->
#ifndef HOLD_GOES_AT_ONCE
     expected--;
     if
     :: expected == 0 -> running--
     :: else
     fi;
#else
     running--;
#endif
     if
     :: running < 1 -> doneEv = true
     :: else
     fi
  :: else
  fi;
  handedOut = true;
  ended = true;
  if
  :: drain != GONE -> setGone()
  :: else
  fi;
  exited = true;
  goto end
}

/* TLineMerge::WriteGathered: the console takes the lines, or fails (EOutputError) and the failure
   travels out of the main flow. The write touches nothing that a worker reads, so it shares the
   drain's step; that the console may block is the main thread's next step coming late. */
inline writeGathered() {
  if
  :: gath > 0 ->
     if
     :: written = written + gath; gath = 0
     :: FAILS_LEFT; mainFlowFails()
     fi
  :: else
  fi;
  afterDrain()
}

/* TProgress::FlushMessages: FMessageEvent.Reset(); TLineMerge::Drain: the list taken whole, each
   channel armed before its look (TLineChannel::ArmAndLook) and drained unless it waits in the
   heap, then the heap; then the write. */
inline flush() {
  msgEv = false;
#ifndef ARM_AFTER_LOOK
  c = 0;
  do
  :: c < W ->
     if
     :: listed & (1 << c) ->
        armed[c] = true;
        if
        :: blockedAt[c] == NONE -> spendBudget(); drainChannel(c)
        :: else
        fi
     :: else
     fi;
     c++
  :: else -> break
  od;
  listed = 0;
  drainHeap();
  spent = 0;
  writeGathered()
#else
  taken = listed;
  listed = 0;
  goto drainTaken
#endif
}

/* EndsFinishedOrReported: a state in which no thread can move is the end of a finished run, or of
   the process after a report (run pan with -E: this stands for its check of end states). */
#ifndef PROGRESS
active proctype Watch() {
  atomic { timeout -> assert(exited || _nr_pr == 1) }
}
#endif

init {
  byte i;        /* workers employed */
  byte c;
  byte gath;     /* lines gathered, not yet written (TLineMerge::FGathered) */
  bit sig;       /* WaitForEither returned the done event */
  bit stopped;   /* FStopped */
  bit from;      /* the drain belongs to PrintWhileEmploying or to WaitForWorkers */
  bit spent;     /* the drain has taken its budget (TLineMerge::DrainChannel's until) */
#ifdef ARM_AFTER_LOOK
  byte taken;    /* the channels taken and not yet looked at */
#endif

  /* TFarmer::TFarmer; THiring → TFarmer::BeginHiring → TWorkerCount::BeginHiring */
  d_step {
    i = 0;
    do
    :: i < W ->
       armed[i] = true; held[i] = 1; st[i] = 1; vst[i] = 1; blockedAt[i] = NONE; i++
    :: else -> break
    od;
    i = 0;
    do
    :: i < C -> owner[i] = NONE; pos[i] = NONE; i++
    :: else -> break
    od;
    i = 0;
    expected = 1;
    running = 1
  }

employ:
  if
  /* THiring::Employ: TFarmer::ExpectWorker, then new TWorker: the thread starts */
  :: atomic { i < W -> expected++; run Worker(i); i++; goto employed }
  /* the thread cannot be created (EThreadError): TFarmer::Unexpect, and the main flow fails */
  :: atomic { i < W && fails > 0 -> fails--; mainFlowFails() }
  :: atomic { i == W -> goto hiringEnds }
  fi;
employed:
  if
  /* TFarmer::PrintWhileEmploying → TProgress::PrintWhileEmploying: a drain when a channel is listed, or a turn was left, and a
     moment has passed */
  :: atomic { (listed != 0 || dueLeft) -> from = EMPLOYING; flush() }
  :: atomic { i < W -> expected++; run Worker(i); i++; goto employed }
  :: atomic { i < W && fails > 0 -> fails--; mainFlowFails() }
  :: atomic { i == W -> goto hiringEnds }
  fi;

#ifdef ARM_AFTER_LOOK
drainTaken:
  atomic {
    if
    :: taken == 0 -> drainHeap(); spent = 0; writeGathered()
    :: else
    fi;
    c = 0;
    do
    :: taken & (1 << c) -> break
    :: else -> c++
    od;
    taken = taken & ~(1 << c);
    if
    :: blockedAt[c] == NONE -> spendBudget(); drainChannel(c)
    :: else
    fi
  }
armLate:
  /* the arming after the look */
  atomic { armed[c] = true; c = 0; goto drainTaken }
#endif

hiringEnds:
  /* ~THiring → TFarmer::EndHiring → TWorkerCount::EndHiring: ReleaseHoldIfLast, and FDoneEvent.Set()
     (TProgress::SignalDone) when the count dropped below 1 with it */
  atomic {
#ifndef HOLD_GOES_AT_ONCE
    expected--;
    if
    :: expected == 0 -> running--
    :: else
    fi;
#else
    running--;
#endif
    if
    :: running < 1 -> doneEv = true
    :: else
    fi;
    goto waitForWorkers
  }

waitForWorkers:
  /* TFarmer::WaitForWorkers → TProgress::WaitForWorkers: TDraining sets Running; a failure kept before the first wait stops
     the run; a turn that a drain while employing left (TLineMerge::HasDue) is drained without a
     wait, since no wake-up may come for it */
  atomic {
    drain = RUNNING;
    from = WAITING;
#ifndef STOP_ONLY_AFTER_A_WAKE
    if
    :: kept -> stopped = 1; handedOut = true; ended = true; setGone()
    :: else
    fi;
#endif
#ifndef WAIT_THOUGH_DUE
    if
    :: dueLeft -> sig = false; flush()
    :: else
    fi;
#endif
    mainWaiting = true;
    checkAnnounced();
    goto wait
  }

wait:
  /* platform::WaitForEither(FDoneEvent, FMessageEvent): the done event wins; then the drain */
  atomic { (doneEv || msgEv) -> sig = doneEv; mainWaiting = false; flush() }

waitDone:
  /* ~TDraining: SetDrainState(Gone); RunMainFlow: TakeThreadFailure, and the farmer released: a
     report, or the total (ExactTotal, EveryLineOnce) */
  atomic {
    if
    :: drain != GONE -> setGone()
    :: else
    fi;
    released = true;
    if
    :: kept -> skip
    :: else ->
       assert(total == C * (C + 1) / 2);
       assert(written == 2 * C)
    fi;
    goto end
  }

end:
  skip
}
