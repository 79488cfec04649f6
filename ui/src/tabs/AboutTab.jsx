// Tamberlyn calls whisper.cpp directly from C++, so the third credit goes to
// ggml, the tensor library underneath whisper.cpp that the program also asks
// for GPU devices.
const ACKNOWLEDGMENTS = [
  {
    name: 'OpenAI Whisper',
    license: 'MIT License',
    credit: 'The Whisper speech recognition model, by OpenAI.',
  },
  {
    name: 'whisper.cpp',
    license: 'MIT License',
    credit: 'High-performance Whisper inference, by Georgi Gerganov.',
  },
  {
    name: 'ggml',
    license: 'MIT License',
    credit: 'The tensor library beneath whisper.cpp, by the ggml authors.',
  },
];

export default function AboutTab() {
  return (
    <div className="about-tab">
      <div className="about-app">
        <span className="about-app-name">Tamberlyn</span>
        <span className="about-app-desc">Private, offline dictation: speech becomes text right where you type.</span>
      </div>
      <section className="about-section">
        <h2 className="about-section-title">Open Source Acknowledgments</h2>
        {ACKNOWLEDGMENTS.map((item) => (
          <div className="about-license" key={item.name}>
            <div className="about-license-header">
              <span className="about-license-name">{item.name}</span>
              <span className="about-license-type">{item.license}</span>
            </div>
            <p className="about-license-text">{item.credit}</p>
          </div>
        ))}
      </section>
      <p className="about-mit-notice">
        The software listed above is released under the MIT License. Permission is hereby granted, free of charge, to
        any person obtaining a copy of this software and associated documentation files, to deal in the software
        without restriction, including without limitation the rights to use, copy, modify, merge, publish, distribute,
        sublicense, and/or sell copies of it, provided that the copyright notice and this permission notice are
        included in all copies or substantial portions of the software. The software is provided "as is", without
        warranty of any kind.
      </p>
    </div>
  );
}
