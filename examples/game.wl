# A game: the UI thread (input and game logic) hands a frame to the render
# thread every 16 ms, for 300 frames; audio is a small real-time task; a
# level loads at the start and a background sync runs every second.
# quarna8 -c 'run examples/game.wl --seconds 10 --compare'
task game_ui group=top-app nice=-10
    run 4ms
    wake game_render
    sleep 12ms
    loop 299
task game_render group=top-app nice=-10
    wait
    run 9ms
    loop 299
task audio policy=fifo prio=10
    run 500us
    sleep 10ms
    loop
task level_load group=top-app
    run 200ms
    iowait 30ms
    run 150ms
    exit
task bg_sync group=background nice=10
    sleep 1s
    run 15ms
    loop
