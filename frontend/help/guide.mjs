// The user guide's text in six languages. scripts/help-pages.mjs renders every language with
// the same structure: title, controls diagram, the numbered controls, and the FAQ in a fixed
// order (the fifth entry carries the anchor the editor links to).
//
// Answers are lists of paragraphs; a paragraph that is an array is a bullet list.

export const en = {
  title: "Kestrane User Guide",
  diagramAlt: "Kestrane editor with its numbered areas",
  controlsHeading: "Controls",
  controls: [
    ["Input Gain", "Level before clipping. Raising it drives the clipper harder, into both soft and hard clipping."],
    ["Function Plot", "The clip curve: input level across, output level up. Drag the handle at the knee to set Saturation and Threshold together."],
    ["Waveform View", "The last six seconds of clipping: output in grey, soft-clipping reduction in yellow, hard-clipping reduction in red."],
    ["Reduction Meter", "Gain reduction per channel, soft clipping in yellow and hard clipping in red."],
    ["Parameter Controls", "Threshold, Saturation, Dry/Wet and Output Gain. Click a value to type it; double-click a knob to reset it."],
    ["Output Meter", "Final output level with peak hold. Click it to reset the peak maxima and clip indicators."],
  ],
  faqHeading: "FAQ",
  faq: [
    ["Where should I start?", [
      "Press the Zarn button while your track is playing. Zarn Adjust listens to the last few seconds and sets Input Gain, Saturation and Threshold so that you get about the target gain reduction.",
      "Then refine: shape the curve with the handle in the Function Plot and set the character with Saturation and Dry/Wet.",
    ]],
    ["How do I use Input Gain vs. Saturation?", [
      "Input Gain pushes the signal into the curve, so it changes both soft and hard clipping. Saturation changes only the soft part of the curve, below 0 dBFS.",
      "A good workflow: set Saturation to 0 dB, set the amount of hard clipping with Input Gain, then shape the knee with the handle in the Function Plot ②.",
    ]],
    ["What threshold does the Threshold parameter represent?", [
      "Threshold is the input level where soft clipping begins. Below it the signal is only changed in level (by Saturation); above it the curve bends smoothly towards 0 dBFS.",
    ]],
    ["How does Zarn Adjust work?", [
      "Zarn Adjust takes the loudest input peak of the last 4 seconds and back-calculates Input Gain, Saturation and Threshold so that the peak gets about the target gain reduction, keeping the shape of your current curve.",
      "The target comes from the menu beside the Zarn button (Subtle, Normal, Aggressive); without a choice there, the button uses the target GR of the selected preset.",
    ]],
    ["How should I choose Oversampling and ADAA?", [
      "For sessions at 44.1 kHz or 48 kHz these four combinations cover most needs:",
      [
        "BALANCED (4x) + ADAA On: the default, clean and light on CPU.",
        "QUALITY (16x) + ADAA On: the least aliasing, for critical material; costs the most CPU.",
        "1x (Off) + ADAA On: no oversampling latency; ADAA at 1x rolls off the highs (at 48 kHz about -2 dB at 10 kHz and -12 dB at 20 kHz).",
        "1x (Off) + ADAA Off: the plain curve, with the most aliasing; for a deliberately gritty sound.",
      ],
      "At 88.2 kHz and above, aliasing falls mostly outside the audible range: 1x with ADAA On is usually enough, and BALANCED (4x) is a safe choice for dense, bright material.",
    ], "faq-oversampling-adaa"],
    ["Even with hard clipping at 0 dB, the output sometimes exceeds 0 dB.", [
      "This comes from oversampling: the filters that bring the signal back to the session's rate can create peaks slightly above the clipped level.",
      "For strict peaks, use two instances in series and load the Master Safety preset (oversampling off, peak -0.1 dB) on the second one.",
    ]],
    ["Will lowering Dry/Wet cause phase issues?", [
      "No. The dry signal is delayed through the same filters as the processed one, so both stay phase aligned at every Dry/Wet setting.",
    ]],
  ],
};

export const ja = {
  title: "Kestrane ユーザーガイド",
  diagramAlt: "番号付きの各部を示した Kestrane のエディター",
  controlsHeading: "コントロール",
  controls: [
    ["インプットゲイン", "クリッピング前のレベルです。上げるほどクリッパーを強くドライブし、ソフトクリップとハードクリップの両方が増えます。"],
    ["ファンクションプロット", "クリップカーブです。横軸が入力レベル、縦軸が出力レベルです。ニーのハンドルをドラッグするとサチュレーションとスレッショルドを同時に設定できます。"],
    ["波形ビュー", "直近 6 秒のクリッピングです。出力はグレー、ソフトクリップによるリダクションは黄色、ハードクリップによるリダクションは赤で表示されます。"],
    ["リダクションメーター", "チャンネルごとのゲインリダクションです。ソフトクリップは黄色、ハードクリップは赤で表示されます。"],
    ["パラメーターコントロール", "スレッショルド、サチュレーション、ドライ/ウェット、アウトプットゲインです。値をクリックすると入力でき、ノブをダブルクリックすると初期値に戻ります。"],
    ["アウトプットメーター", "ピークホールド付きの最終出力レベルです。クリックするとピーク最大値とクリップ表示をリセットします。"],
  ],
  faqHeading: "よくある質問",
  faq: [
    ["どこから始めればよいですか？", [
      "トラックを再生しながら Zarn ボタンを押してください。Zarn Adjust が直近数秒を解析し、目標のゲインリダクションになるようにインプットゲイン、サチュレーション、スレッショルドを設定します。",
      "そのあと、ファンクションプロットのハンドルでカーブを整え、サチュレーションとドライ/ウェットで質感を決めてください。",
    ]],
    ["インプットゲインとサチュレーションはどう使い分けますか？", [
      "インプットゲインは信号をカーブに押し込むため、ソフトクリップとハードクリップの両方が変わります。サチュレーションは 0 dBFS より下のソフトな部分だけを変えます。",
      "おすすめの手順: サチュレーションを 0 dB にし、インプットゲインでハードクリップの量を決め、ファンクションプロット ② のハンドルでニーの形を整えます。",
    ]],
    ["スレッショルドは何のしきい値ですか？", [
      "ソフトクリップが始まる入力レベルです。それより下ではレベルだけが変わり（サチュレーションによる）、上ではカーブが 0 dBFS に向かってなめらかに曲がります。",
    ]],
    ["Zarn Adjust はどのように動作しますか？", [
      "直近 4 秒の入力ピークの最大値から、ピークがおよそ目標のゲインリダクションになるインプットゲイン、サチュレーション、スレッショルドを逆算します。現在のカーブの形は保たれます。",
      "目標は Zarn ボタン横のメニュー（Subtle、Normal、Aggressive）で選びます。選ばない場合は、選択中のプリセットの目標 GR を使います。",
    ]],
    ["オーバーサンプリングと ADAA はどう選べばよいですか？", [
      "44.1 kHz や 48 kHz のセッションでは、次の 4 つの組み合わせでほとんどの用途をカバーできます。",
      [
        "BALANCED (4x) + ADAA オン: 初期設定。クリーンで CPU 負荷も軽めです。",
        "QUALITY (16x) + ADAA オン: エイリアシングが最も少なく、繊細な素材向け。CPU 負荷は最も高くなります。",
        "1x (Off) + ADAA オン: オーバーサンプリングのレイテンシーがありません。1x の ADAA は高域が落ちます（48 kHz で 10 kHz が約 -2 dB、20 kHz が約 -12 dB）。",
        "1x (Off) + ADAA オフ: そのままのカーブで、エイリアシングが最も多くなります。あえて荒い音にしたいときに。",
      ],
      "88.2 kHz 以上ではエイリアシングの多くが可聴域の外に出るため、通常は 1x + ADAA オンで十分です。密度が高く明るい素材には BALANCED (4x) が安全です。",
    ], "faq-oversampling-adaa"],
    ["ハードクリップを 0 dB にしても、出力が 0 dB を超えることがあります。", [
      "オーバーサンプリングによるものです。信号をセッションのレートに戻すフィルターが、クリップしたレベルをわずかに超えるピークを作ることがあります。",
      "ピークを厳密に抑えたい場合は、2 つのインスタンスを直列にし、2 つ目に Master Safety プリセット（オーバーサンプリングオフ、ピーク -0.1 dB）を読み込んでください。",
    ]],
    ["ドライ/ウェットを下げると位相の問題が起きますか？", [
      "いいえ。ドライ信号は処理信号と同じフィルターで遅延されるため、どのドライ/ウェット設定でも位相はそろっています。",
    ]],
  ],
};

export const de = {
  title: "Kestrane Benutzerhandbuch",
  diagramAlt: "Der Kestrane-Editor mit seinen nummerierten Bereichen",
  controlsHeading: "Bedienelemente",
  controls: [
    ["Input Gain", "Pegel vor dem Clipping. Höhere Werte treiben den Clipper stärker an, in weiches wie hartes Clipping."],
    ["Funktionsplot", "Die Clipping-Kurve: Eingangspegel waagrecht, Ausgangspegel senkrecht. Ziehen Sie den Griff am Knie, um Saturation und Threshold gemeinsam einzustellen."],
    ["Wellenformansicht", "Die letzten sechs Sekunden Clipping: Ausgang in Grau, Reduktion durch weiches Clipping in Gelb, durch hartes Clipping in Rot."],
    ["Reduktionsanzeige", "Pegelreduktion je Kanal, weiches Clipping in Gelb, hartes Clipping in Rot."],
    ["Parameterregler", "Threshold, Saturation, Dry/Wet und Output Gain. Klicken Sie auf einen Wert, um ihn einzugeben; ein Doppelklick auf einen Regler setzt ihn zurück."],
    ["Ausgangsanzeige", "Endgültiger Ausgangspegel mit Spitzenwert-Halten. Ein Klick setzt die Spitzenwerte und Clip-Anzeigen zurück."],
  ],
  faqHeading: "Häufige Fragen",
  faq: [
    ["Wo fange ich an?", [
      "Drücken Sie während der Wiedergabe die Zarn-Taste. Zarn Adjust wertet die letzten Sekunden aus und stellt Input Gain, Saturation und Threshold so ein, dass etwa die Zielreduktion entsteht.",
      "Verfeinern Sie dann: Formen Sie die Kurve mit dem Griff im Funktionsplot und bestimmen Sie den Charakter mit Saturation und Dry/Wet.",
    ]],
    ["Wie setze ich Input Gain und Saturation ein?", [
      "Input Gain schiebt das Signal in die Kurve und ändert daher weiches und hartes Clipping. Saturation ändert nur den weichen Teil der Kurve unterhalb von 0 dBFS.",
      "Bewährter Ablauf: Saturation auf 0 dB, die Menge an hartem Clipping mit Input Gain einstellen, dann das Knie mit dem Griff im Funktionsplot ② formen.",
    ]],
    ["Welche Schwelle stellt der Parameter Threshold dar?", [
      "Threshold ist der Eingangspegel, ab dem weiches Clipping beginnt. Darunter ändert sich nur der Pegel (durch Saturation); darüber biegt sich die Kurve weich gegen 0 dBFS.",
    ]],
    ["Wie funktioniert Zarn Adjust?", [
      "Zarn Adjust nimmt die lauteste Eingangsspitze der letzten 4 Sekunden und berechnet daraus Input Gain, Saturation und Threshold zurück, sodass die Spitze etwa die Zielreduktion erhält; die Form Ihrer Kurve bleibt erhalten.",
      "Das Ziel wählen Sie im Menü neben der Zarn-Taste (Subtle, Normal, Aggressive); ohne Auswahl dort nutzt die Taste die Ziel-GR des gewählten Presets.",
    ]],
    ["Wie wähle ich Oversampling und ADAA?", [
      "Für Sessions mit 44,1 kHz oder 48 kHz decken diese vier Kombinationen das meiste ab:",
      [
        "BALANCED (4x) + ADAA Ein: die Voreinstellung, sauber und sparsam.",
        "QUALITY (16x) + ADAA Ein: am wenigsten Aliasing, für heikles Material; braucht die meiste CPU.",
        "1x (Off) + ADAA Ein: keine Oversampling-Latenz; ADAA bei 1x senkt die Höhen (bei 48 kHz etwa -2 dB bei 10 kHz und -12 dB bei 20 kHz).",
        "1x (Off) + ADAA Aus: die reine Kurve mit dem meisten Aliasing; für einen bewusst rauen Klang.",
      ],
      "Ab 88,2 kHz liegt das Aliasing größtenteils außerhalb des Hörbereichs: 1x mit ADAA Ein genügt meist, BALANCED (4x) ist eine sichere Wahl für dichtes, helles Material.",
    ], "faq-oversampling-adaa"],
    ["Selbst mit hartem Clipping bei 0 dB liegt der Ausgang manchmal über 0 dB.", [
      "Das liegt am Oversampling: Die Filter, die das Signal auf die Rate der Session zurückführen, können Spitzen knapp über dem geclippten Pegel erzeugen.",
      "Für strikte Spitzen nutzen Sie zwei Instanzen hintereinander und laden in der zweiten das Preset Master Safety (Oversampling aus, Spitze -0,1 dB).",
    ]],
    ["Verursacht ein niedrigeres Dry/Wet Phasenprobleme?", [
      "Nein. Das trockene Signal wird durch dieselben Filter verzögert wie das bearbeitete, daher bleiben beide bei jeder Dry/Wet-Einstellung phasengleich.",
    ]],
  ],
};

export const fr = {
  title: "Guide d’utilisation de Kestrane",
  diagramAlt: "L’éditeur de Kestrane et ses zones numérotées",
  controlsHeading: "Commandes",
  controls: [
    ["Gain d’entrée", "Niveau avant l’écrêtage. L’augmenter pousse davantage l’écrêteur, vers l’écrêtage doux comme dur."],
    ["Courbe de transfert", "La courbe d’écrêtage : niveau d’entrée en abscisse, niveau de sortie en ordonnée. Faites glisser la poignée au coude pour régler Saturation et Seuil ensemble."],
    ["Vue de forme d’onde", "Les six dernières secondes d’écrêtage : sortie en gris, réduction par écrêtage doux en jaune, par écrêtage dur en rouge."],
    ["Indicateur de réduction", "Réduction de gain par canal, écrêtage doux en jaune et écrêtage dur en rouge."],
    ["Réglages des paramètres", "Seuil, Saturation, Dry/Wet et Gain de sortie. Cliquez sur une valeur pour la saisir ; un double-clic sur un bouton le réinitialise."],
    ["Indicateur de sortie", "Niveau de sortie final avec maintien des crêtes. Un clic réinitialise les maxima et les témoins d’écrêtage."],
  ],
  faqHeading: "Questions fréquentes",
  faq: [
    ["Par où commencer ?", [
      "Appuyez sur le bouton Zarn pendant la lecture. Zarn Adjust analyse les dernières secondes et règle Gain d’entrée, Saturation et Seuil pour obtenir environ la réduction visée.",
      "Affinez ensuite : modelez la courbe avec la poignée de la courbe de transfert et réglez le caractère avec Saturation et Dry/Wet.",
    ]],
    ["Comment utiliser Gain d’entrée et Saturation ?", [
      "Le Gain d’entrée pousse le signal dans la courbe et change donc l’écrêtage doux comme dur. La Saturation ne change que la partie douce de la courbe, sous 0 dBFS.",
      "Méthode conseillée : Saturation à 0 dB, dosez l’écrêtage dur avec le Gain d’entrée, puis modelez le coude avec la poignée de la courbe de transfert ②.",
    ]],
    ["Quel seuil le paramètre Seuil représente-t-il ?", [
      "Le Seuil est le niveau d’entrée où commence l’écrêtage doux. En dessous, seul le niveau change (par la Saturation) ; au-dessus, la courbe s’infléchit doucement vers 0 dBFS.",
    ]],
    ["Comment fonctionne Zarn Adjust ?", [
      "Zarn Adjust prend la crête d’entrée la plus forte des 4 dernières secondes et en déduit Gain d’entrée, Saturation et Seuil pour que cette crête reçoive environ la réduction visée, en gardant la forme de votre courbe.",
      "La cible se choisit dans le menu à côté du bouton Zarn (Subtle, Normal, Aggressive) ; sans choix, le bouton utilise la GR cible du préréglage sélectionné.",
    ]],
    ["Comment choisir le suréchantillonnage et l’ADAA ?", [
      "Pour des sessions à 44,1 kHz ou 48 kHz, ces quatre combinaisons couvrent la plupart des besoins :",
      [
        "BALANCED (4x) + ADAA activé : le réglage par défaut, propre et léger.",
        "QUALITY (16x) + ADAA activé : le moins de repliement, pour les sources délicates ; le plus gourmand.",
        "1x (Off) + ADAA activé : aucune latence de suréchantillonnage ; l’ADAA à 1x atténue les aigus (à 48 kHz environ -2 dB à 10 kHz et -12 dB à 20 kHz).",
        "1x (Off) + ADAA désactivé : la courbe brute, avec le plus de repliement ; pour un son volontairement granuleux.",
      ],
      "À partir de 88,2 kHz, le repliement tombe surtout hors de la bande audible : 1x avec ADAA activé suffit en général, et BALANCED (4x) reste un choix sûr pour les sources denses et brillantes.",
    ], "faq-oversampling-adaa"],
    ["Même avec un écrêtage dur à 0 dB, la sortie dépasse parfois 0 dB.", [
      "Cela vient du suréchantillonnage : les filtres qui ramènent le signal à la fréquence de la session peuvent créer des crêtes légèrement au-dessus du niveau écrêté.",
      "Pour des crêtes strictes, placez deux instances en série et chargez le préréglage Master Safety (suréchantillonnage désactivé, crête -0,1 dB) sur la seconde.",
    ]],
    ["Baisser le Dry/Wet cause-t-il des problèmes de phase ?", [
      "Non. Le signal sec est retardé par les mêmes filtres que le signal traité : les deux restent en phase à tout réglage de Dry/Wet.",
    ]],
  ],
};

export const es = {
  title: "Guía del usuario de Kestrane",
  diagramAlt: "El editor de Kestrane con sus zonas numeradas",
  controlsHeading: "Controles",
  controls: [
    ["Ganancia de entrada", "Nivel antes del recorte. Subirla lleva el clipper con más fuerza, tanto al recorte suave como al duro."],
    ["Gráfico de función", "La curva de recorte: nivel de entrada en horizontal, nivel de salida en vertical. Arrastre el tirador del codo para ajustar Saturación y Umbral a la vez."],
    ["Vista de forma de onda", "Los últimos seis segundos de recorte: salida en gris, reducción por recorte suave en amarillo y por recorte duro en rojo."],
    ["Medidor de reducción", "Reducción de ganancia por canal, recorte suave en amarillo y recorte duro en rojo."],
    ["Controles de parámetros", "Umbral, Saturación, Dry/Wet y Ganancia de salida. Haga clic en un valor para escribirlo; un doble clic en un mando lo restablece."],
    ["Medidor de salida", "Nivel de salida final con retención de picos. Un clic restablece los máximos y los indicadores de recorte."],
  ],
  faqHeading: "Preguntas frecuentes",
  faq: [
    ["¿Por dónde empiezo?", [
      "Pulse el botón Zarn durante la reproducción. Zarn Adjust analiza los últimos segundos y ajusta Ganancia de entrada, Saturación y Umbral para lograr aproximadamente la reducción objetivo.",
      "Después, afine: dé forma a la curva con el tirador del gráfico de función y defina el carácter con Saturación y Dry/Wet.",
    ]],
    ["¿Cómo uso Ganancia de entrada frente a Saturación?", [
      "La Ganancia de entrada empuja la señal hacia la curva, así que cambia el recorte suave y el duro. La Saturación solo cambia la parte suave de la curva, por debajo de 0 dBFS.",
      "Un buen método: Saturación a 0 dB, ajuste la cantidad de recorte duro con la Ganancia de entrada y dé forma al codo con el tirador del gráfico de función ②.",
    ]],
    ["¿Qué umbral representa el parámetro Umbral?", [
      "El Umbral es el nivel de entrada donde empieza el recorte suave. Por debajo solo cambia el nivel (por la Saturación); por encima, la curva se curva suavemente hacia 0 dBFS.",
    ]],
    ["¿Cómo funciona Zarn Adjust?", [
      "Zarn Adjust toma el pico de entrada más alto de los últimos 4 segundos y calcula hacia atrás Ganancia de entrada, Saturación y Umbral para que ese pico reciba aproximadamente la reducción objetivo, conservando la forma de su curva.",
      "El objetivo se elige en el menú junto al botón Zarn (Subtle, Normal, Aggressive); si no elige ninguno, el botón usa la GR objetivo del preset seleccionado.",
    ]],
    ["¿Cómo elijo el sobremuestreo y el ADAA?", [
      "Para sesiones a 44,1 kHz o 48 kHz, estas cuatro combinaciones cubren casi todo:",
      [
        "BALANCED (4x) + ADAA activado: el ajuste por defecto, limpio y ligero.",
        "QUALITY (16x) + ADAA activado: el menor aliasing, para material delicado; el que más CPU usa.",
        "1x (Off) + ADAA activado: sin latencia de sobremuestreo; el ADAA a 1x atenúa los agudos (a 48 kHz unos -2 dB a 10 kHz y -12 dB a 20 kHz).",
        "1x (Off) + ADAA desactivado: la curva sin más, con el mayor aliasing; para un sonido áspero a propósito.",
      ],
      "A 88,2 kHz o más, el aliasing cae sobre todo fuera de la banda audible: 1x con ADAA activado suele bastar, y BALANCED (4x) es una opción segura para material denso y brillante.",
    ], "faq-oversampling-adaa"],
    ["Incluso con recorte duro a 0 dB, la salida a veces supera 0 dB.", [
      "Se debe al sobremuestreo: los filtros que devuelven la señal a la frecuencia de la sesión pueden crear picos algo por encima del nivel recortado.",
      "Para picos estrictos, use dos instancias en serie y cargue el preset Master Safety (sobremuestreo desactivado, pico -0,1 dB) en la segunda.",
    ]],
    ["¿Bajar el Dry/Wet causa problemas de fase?", [
      "No. La señal seca se retrasa con los mismos filtros que la procesada, así que ambas quedan en fase con cualquier ajuste de Dry/Wet.",
    ]],
  ],
};

export const zhHans = {
  title: "Kestrane 用户指南",
  diagramAlt: "带编号区域的 Kestrane 编辑器",
  controlsHeading: "控件",
  controls: [
    ["输入增益", "削波前的电平。调高会更强地推动削波器，软削波和硬削波都会增加。"],
    ["函数曲线图", "削波曲线：横轴为输入电平，纵轴为输出电平。拖动拐点处的手柄可同时设置饱和度和阈值。"],
    ["波形视图", "最近六秒的削波情况：输出为灰色，软削波造成的衰减为黄色，硬削波造成的衰减为红色。"],
    ["衰减表", "每个声道的增益衰减，软削波为黄色，硬削波为红色。"],
    ["参数控件", "阈值、饱和度、干/湿和输出增益。单击数值可直接输入；双击旋钮可恢复默认值。"],
    ["输出电平表", "带峰值保持的最终输出电平。单击可重置峰值最大值和削波指示。"],
  ],
  faqHeading: "常见问题",
  faq: [
    ["应该从哪里开始？", [
      "在播放时按下 Zarn 按钮。Zarn Adjust 会分析最近几秒，并设置输入增益、饱和度和阈值，使增益衰减大致达到目标值。",
      "然后再细调：用函数曲线图中的手柄调整曲线形状，用饱和度和干/湿决定音色。",
    ]],
    ["输入增益和饱和度该如何区分使用？", [
      "输入增益把信号推入曲线，因此同时改变软削波和硬削波。饱和度只改变曲线在 0 dBFS 以下的软削波部分。",
      "推荐流程：将饱和度设为 0 dB，用输入增益确定硬削波的量，再用函数曲线图 ② 中的手柄调整拐点形状。",
    ]],
    ["阈值参数代表什么阈值？", [
      "阈值是软削波开始的输入电平。低于它时只改变电平（由饱和度决定）；高于它时曲线平滑地弯向 0 dBFS。",
    ]],
    ["Zarn Adjust 是如何工作的？", [
      "Zarn Adjust 取最近 4 秒内最大的输入峰值，反推出输入增益、饱和度和阈值，使该峰值获得大约目标量的增益衰减，同时保持当前曲线的形状。",
      "目标可在 Zarn 按钮旁的菜单中选择（Subtle、Normal、Aggressive）；若未选择，按钮使用所选预设的目标 GR。",
    ]],
    ["应如何选择过采样和 ADAA？", [
      "对于 44.1 kHz 或 48 kHz 的工程，以下四种组合可满足大多数需求：",
      [
        "BALANCED (4x) + ADAA 开：默认设置，干净且 CPU 占用低。",
        "QUALITY (16x) + ADAA 开：混叠最少，适合要求苛刻的素材；CPU 占用最高。",
        "1x (Off) + ADAA 开：没有过采样延迟；1x 下的 ADAA 会衰减高频（48 kHz 时 10 kHz 约 -2 dB，20 kHz 约 -12 dB）。",
        "1x (Off) + ADAA 关：原始曲线，混叠最多；适合刻意追求粗糙的声音。",
      ],
      "在 88.2 kHz 及以上，混叠大多落在可听范围之外：通常 1x 加 ADAA 开即可；对于密集、明亮的素材，BALANCED (4x) 是稳妥的选择。",
    ], "faq-oversampling-adaa"],
    ["即使硬削波设在 0 dB，输出有时仍会超过 0 dB。", [
      "这是过采样造成的：把信号转换回工程采样率的滤波器可能产生略高于削波电平的峰值。",
      "如需严格控制峰值，请串联两个实例，并在第二个实例上加载 Master Safety 预设（过采样关闭，峰值 -0.1 dB）。",
    ]],
    ["降低干/湿会引起相位问题吗？", [
      "不会。干信号经过与处理信号相同的滤波器延迟，因此在任何干/湿设置下两者都保持相位一致。",
    ]],
  ],
};

export const GUIDES = { en, ja, de, fr, es, "zh-Hans": zhHans };
